#include "platform/ui/led.h"

#include <QAccessibleWidget>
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

// A lamp reads as a label: its name says what it shows.
QAccessibleInterface* LedAccessible(const QString& /*className*/, QObject* object) {
    auto* led = qobject_cast<Led*>(object);
    return led ? new QAccessibleWidget(led, QAccessible::StaticText) : nullptr;
}

}  // namespace

Led::Led(QWidget* parent) : QWidget(parent), sheet_(LoadSheet()) {
    static bool accessibleInstalled = false;
    if (!accessibleInstalled) {
        accessibleInstalled = true;
        QAccessible::installFactory(LedAccessible);
    }
    setAccessibleDescription(QString::fromStdString(StateText()));
}

void Led::SetLed(int colour, int mode, int shape) {
    // A status poll sets every lamp twice a second; one that stays as it
    // was costs no drawing and tells assistive technology nothing.
    if (colour == colour_ && mode == mode_ && shape == shape_ && drawnOnce_) {
        return;
    }
    drawnOnce_ = true;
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

QSize Led::minimumSizeHint() const {
    return {kCell, kCell};
}

void Led::DrawLed(QPainter& painter, int colour, int mode, int shape) const {
    // The cell is composed apart and laid down in one copy, so a lamp
    // redrawn twice a second never flickers. Pixels outside the bitmap come
    // out transparent.
    const QImage cell = sheet_.copy(kCell * mode, colour + shape, kCell, kCell);
    const QPoint origin = CellOrigin(size());
    if (painter.device()->devicePixelRatioF() <= 1.0) {
        painter.drawImage(origin, cell);
        return;
    }
    // On a high-density screen the bitmap would be blown up pixel by pixel:
    // the lamp is drawn in the bitmap's shapes and colours at full resolution.
    const bool square = shape == Square;
    const QColor rim = QColor::fromRgba(cell.pixel(square ? QPoint(0, 0) : QPoint(8, 1)));
    const QColor fill = QColor::fromRgba(cell.pixel(8, 8));
    const QColor highlight = QColor::fromRgba(cell.pixel(square ? QPoint(3, 3) : QPoint(5, 5)));
    if (rim.alpha() == 0) {
        return;  // a cell outside the bitmap
    }
    painter.save();
    painter.translate(origin);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    if (square) {
        painter.fillRect(QRectF(0, 0, kCell, kCell), rim);
        painter.fillRect(QRectF(1, 1, kCell - 2, kCell - 2), fill);
        painter.fillRect(QRectF(3, 3, 2, 2), highlight);
    } else {
        painter.setBrush(rim);
        painter.drawEllipse(QPointF(8, 8), 7.0, 7.0);
        painter.setBrush(fill);
        painter.drawEllipse(QPointF(8, 8), 5.8, 5.8);
        painter.setBrush(highlight);
        painter.drawEllipse(QPointF(5.5, 5.5), 1.3, 1.3);
    }
    painter.restore();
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
