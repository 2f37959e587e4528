// The indicator lamp: one 16 x 16 cell of the LED bitmap, chosen by colour
// row, mode column and shape block, drawn over whatever lies beneath it.
#pragma once

#include <QIcon>
#include <QImage>
#include <QPoint>
#include <QSize>
#include <QWidget>
#include <string>

#include "platform/ui/led_codes.h"

class QPainter;

namespace haldra::ui {

// Resources generated at build time.
inline constexpr char kLedBitmapResource[] = ":/haldra/led.bmp";
inline constexpr char kIconResource256[] = ":/haldra/icon-256.png";

class Led : public QWidget {
    Q_OBJECT

  public:
    using enum led::Colour;
    using enum led::Mode;
    using enum led::Shape;

    explicit Led(QWidget* parent = nullptr);

    // Stores the three numbers and redraws at once.
    void SetLed(int colour, int mode, int shape);
    int colour() const { return colour_; }
    int mode() const { return mode_; }
    int shape() const { return shape_; }

    // What the lamp shows, for people and for automated checks: "green,
    // lit", "yellow, dark", "grey", with ", square" for the square shape.
    // Also the accessible description; the window names the lamp by what
    // the state means.
    std::string StateText() const;

    // Draws the cell at x = 16 * mode, y = colour + shape into the 16 x 16
    // square CellOrigin gives; magenta pixels are left untouched. Above one
    // device pixel per pixel the lamp is drawn in the cell's shapes and
    // colours at the device's resolution.
    void DrawLed(QPainter& painter, int colour, int mode, int shape) const;
    // Centred when the area is larger than 15 pixels both ways, else the
    // top-left corner.
    static QPoint CellOrigin(QSize client);
    // The whole lamp: one cell.
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QImage sheet_;  // the bitmap with magenta made transparent
    bool drawnOnce_ = false;
    int colour_ = Red;
    int mode_ = Dark;
    int shape_ = Round;
};

// Lets a dialog template's Custom control of class "Led" make an indicator.
void RegisterLedControlClass();

// The application icon at every generated size.
QIcon ApplicationIcon();

}  // namespace haldra::ui
