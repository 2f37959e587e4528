/*
 * Converts dialog-template units to pixels. A font is resolved and measured once into base units,
 * and rectangles and sizes are then scaled by them with rounded 64-bit arithmetic.
 */
#include "platform/ui/dialog_units.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <cstdint>
#include <cstdlib>

namespace haldra::ui {

int MulDivRounded(int a, int b, int c) {
    const std::int64_t product = std::int64_t{a} * b;
    // Rounds on the magnitude, then restores the sign: for (-3 * 6) / 4 = -4.5, the magnitude (18
    // + 2) / 4 is 5, so the result is -5.
    const std::int64_t magnitude = (std::llabs(product) + std::llabs(c) / 2) / std::llabs(c);
    return static_cast<int>((product < 0) != (c < 0) ? -magnitude : magnitude);
}

QFont ResolveDialogFont(const std::string& face, int pointSize) {
    const QString family = QString::fromStdString(face);
    QFont font = QFontDatabase::hasFamily(family) ? QFont(family) : QApplication::font();
    font.setPointSize(pointSize);
    return font;
}

DialogBaseUnits BaseUnitsOf(const QFont& font) {
    const QFontMetrics metrics(font);
    const int alphabetWidth = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // Dividing the 52 letters' width by 26 gives twice the average width, which is then halved
    // with rounding: 364 pixels gives 14, then 7.
    return {(alphabetWidth / 26 + 1) / 2, metrics.height()};
}

QRect MapDialogRect(int x, int y, int w, int h, DialogBaseUnits base) {
    const int left = MulDivRounded(x, base.x, 4);
    const int top = MulDivRounded(y, base.y, 8);
    const int right = MulDivRounded(x + w, base.x, 4);
    const int bottom = MulDivRounded(y + h, base.y, 8);
    // With x 3, w 3 and base.x 6, left is 5 and right is 9, so the width is 4, while MapDialogSize
    // gives 5 for the same w.
    return {left, top, right - left, bottom - top};
}

QSize MapDialogSize(int w, int h, DialogBaseUnits base) {
    return {MulDivRounded(w, base.x, 4), MulDivRounded(h, base.y, 8)};
}

}  // namespace haldra::ui
