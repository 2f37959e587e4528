#include "platform/ui/led.h"

#include <QPainter>

#include "platform/ui/custom_controls.h"

namespace haldra::ui {
namespace {

constexpr int kCell = 16;
constexpr QRgb kTransparentKey = qRgb(255, 0, 255);

QImage LoadSheet() {
    QImage sheet = QImage(QString::fromLatin1(kLedBitmapResource))
                       .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < sheet.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(sheet.scanLine(y));
        for (int x = 0; x < sheet.width(); ++x) {
            if (line[x] == kTransparentKey) {
                line[x] = 0;
            }
        }
    }
    return sheet;
}

std::string ColourName(int colour) {
    switch (colour) {
        case Led::Red:
            return "red";
        case Led::Green:
            return "green";
        case Led::Yellow:
            return "yellow";
        case Led::Blue:
            return "blue";
        default:
            return "colour " + std::to_string(colour);
    }
}

}  // namespace

Led::Led(QWidget* parent) : QWidget(parent), sheet_(LoadSheet()) {
    setAccessibleDescription(QString::fromStdString(StateText()));
}

void Led::SetLed(int colour, int mode, int shape) {
    colour_ = colour;
    mode_ = mode;
    shape_ = shape;
    setAccessibleDescription(QString::fromStdString(StateText()));
    repaint();
}

std::string Led::StateText() const {
    std::string text;
    switch (mode_) {
        case Lit:
            text = ColourName(colour_) + ", lit";
            break;
        case Dark:
            text = ColourName(colour_) + ", dark";
            break;
        case Grey:
            text = "grey";
            break;
        default:
            text = ColourName(colour_) + ", mode " + std::to_string(mode_);
            break;
    }
    if (shape_ == Square) {
        text += ", square";
    }
    return text;
}

QPoint Led::CellOrigin(QSize client) {
    if (client.width() > kCell - 1 && client.height() > kCell - 1) {
        return {(client.width() - kCell) / 2, (client.height() - kCell) / 2};
    }
    return {0, 0};
}

void Led::DrawLed(QPainter& painter, int colour, int mode, int shape) const {
    // The cell is composed apart and laid down in one copy, so a lamp
    // redrawn twice a second never flickers. Pixels outside the bitmap come
    // out transparent.
    const QImage cell = sheet_.copy(kCell * mode, colour + shape, kCell, kCell);
    painter.drawImage(CellOrigin(size()), cell);
}

void Led::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    DrawLed(painter, colour_, mode_, shape_);
}

void RegisterLedControlClass() {
    ui::RegisterCustomControlClass(
        "Led", [](QWidget* parent, const ui::ControlSpec&) { return new Led(parent); });
}

QIcon ApplicationIcon() {
    QIcon icon;
    for (const int size : {32, 48, 64, 256}) {
        icon.addFile(QStringLiteral(":/haldra/icon-%1.png").arg(size), QSize(size, size));
    }
    return icon;
}

}  // namespace haldra::ui
