/*
 * Tests the Led lamp widget: the bitmap resource, the pixels it paints for each colour, mode and
 * shape, its placement in a larger control, when it repaints, its state text, its use as a
 * template control class, and the application icon's sizes. Drawing is checked by grabbing a
 * parent with a distinct background and sampling pixels, so anything the lamp leaves unpainted
 * shows as that background.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSet>
#include <QTest>
#include <QWidget>
#include <cstdint>

#include "platform/ui/dialog_window.h"
#include "platform/ui/led.h"
#include "tests/ui/test_support.h"

namespace haldra::ui {
namespace {

// Reads size bytes at offset as a little-endian unsigned number by shifting in from the highest
// byte: bytes 01 02 give 0x0201.
std::uint32_t ReadLE(const QByteArray& bytes, int offset, int size) {
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) {
        value = (value << 8) | static_cast<std::uint8_t>(bytes[offset + i]);
    }
    return value;
}

// Checks the BMP header fields at their fixed offsets, then decodes the image and counts its
// distinct colours. A positive height means rows are stored bottom-up, so finding magenta at the
// top-left of each 16-pixel cell in the top half proves the rows were placed the right way.
TEST(LedBitmap, IsA48By128SixteenColourBitmapWithMagentaAroundRoundLamps) {
    QFile file(QString::fromLatin1(kLedBitmapResource));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    ASSERT_GE(bytes.size(), 54);
    EXPECT_EQ(bytes.left(2), QByteArray("BM"));
    // Offset 2 holds the file size, which must equal the bytes read.
    EXPECT_EQ(ReadLE(bytes, 2, 4), static_cast<std::uint32_t>(bytes.size()));
    EXPECT_EQ(ReadLE(bytes, 18, 4), 48u);   // width
    EXPECT_EQ(ReadLE(bytes, 22, 4), 128u);  // height, positive: rows bottom-up
    EXPECT_EQ(ReadLE(bytes, 28, 2), 4u);    // bits per pixel
    EXPECT_EQ(ReadLE(bytes, 30, 4), 0u);    // uncompressed
    EXPECT_EQ(ReadLE(bytes, 46, 4), 16u);   // palette entries

    const QImage image = QImage::fromData(bytes, "BMP");
    ASSERT_EQ(image.size(), QSize(48, 128));
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            colours.insert(image.pixel(x, y));
        }
    }
    EXPECT_LE(colours.size(), 16);
    // Row 0 of the file is the bottom row: the top-left pixel proves the order.
    for (int cellY = 0; cellY < 64; cellY += 16) {
        for (int cellX = 0; cellX < 48; cellX += 16) {
            EXPECT_EQ(image.pixel(cellX, cellY), qRgb(255, 0, 255)) << cellX << "," << cellY;
        }
    }
}

// A lamp on a parent whose background is neither grey nor any lamp colour.
class LedDrawing : public testing::Test {
  protected:
    static constexpr QRgb kBackground = qRgb(20, 90, 160);

    // Fills the parent with kBackground so grabbed pixels outside the lamp show that colour rather
    // than the default grey.
    LedDrawing() {
        parent_.resize(40, 40);
        parent_.setAutoFillBackground(true);
        QPalette palette = parent_.palette();
        palette.setColor(QPalette::Window, QColor(kBackground));
        parent_.setPalette(palette);
    }

    // The lamp as the screen shows it, in its own coordinates.
    QImage Draw(int colour, int mode, int shape, QSize size) {
        // Resizes before SetLed so the lamp draws at its final size; grabbing the parent over the
        // lamp's rectangle includes what the parent paints behind it.
        led_.resize(size);
        led_.SetLed(colour, mode, shape);
        return parent_.grab(led_.geometry()).toImage();
    }

    QWidget parent_;
    Led led_{&parent_};
};

// Probes a 16 by 16 cell: grey mode looks the same for every colour, a lit square lamp has a dim
// rim at its corner and a bright centre, and a round lamp's corner shows the parent.
TEST_F(LedDrawing, EachCellShowsItsColourAndMode) {
    struct Case {
        int colour, mode, shape;
        QPoint probe;
        QRgb expected;
        const char* what;
    };
    const QSize cell(16, 16);
    for (const Case& c : {
             Case{Led::Green, Led::Lit, Led::Round, {8, 8}, qRgb(0, 255, 0), "bright green"},
             Case{Led::Yellow, Led::Lit, Led::Round, {8, 8}, qRgb(255, 255, 0), "bright yellow"},
             Case{Led::Red, Led::Dark, Led::Round, {8, 8}, qRgb(128, 0, 0), "dim red"},
             Case{Led::Green, Led::Grey, Led::Round, {8, 8}, qRgb(192, 192, 192), "grey"},
             Case{Led::Yellow, Led::Grey, Led::Round, {8, 8}, qRgb(192, 192, 192), "grey"},
             Case{Led::Red, Led::Lit, Led::Square, {0, 0}, qRgb(128, 0, 0), "square corner"},
             Case{Led::Red, Led::Lit, Led::Square, {8, 8}, qRgb(255, 0, 0), "square centre"},
             Case{Led::Green, Led::Lit, Led::Round, {0, 0}, kBackground, "background"},
         }) {
        const QImage image = Draw(c.colour, c.mode, c.shape, cell);
        EXPECT_EQ(image.pixel(c.probe), c.expected) << c.what;
    }
}

// Paints into a 32 by 32 image with device pixel ratio 2, so the 16 by 16 lamp's logical centre
// (8, 8) lands at (16, 16).
TEST(LedHighDensity, RoundLampIsDrawnAtTheDeviceResolution) {
    Led led;
    led.resize(16, 16);
    QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2.0);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        led.DrawLed(painter, Led::Green, Led::Lit, Led::Round);
    }
    // The bitmap's colours stay: bright fill, dim rim, bare corner.
    EXPECT_EQ(image.pixel(16, 16), qRgb(0, 255, 0));
    EXPECT_EQ(image.pixel(16, 3), qRgb(0, 128, 0));
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    // A bitmap blown up would come in 2 x 2 blocks of one colour; the rim
    // drawn at full resolution does not.
    bool finerThanTheBitmap = false;
    // Scans 2 by 2 blocks; any block with two colours shows the rim was drawn at device
    // resolution.
    for (int y = 0; y < 32 && !finerThanTheBitmap; y += 2) {
        for (int x = 0; x < 32 && !finerThanTheBitmap; x += 2) {
            const QRgb corner = image.pixel(x, y);
            finerThanTheBitmap = image.pixel(x + 1, y) != corner ||
                                 image.pixel(x, y + 1) != corner ||
                                 image.pixel(x + 1, y + 1) != corner;
        }
    }
    EXPECT_TRUE(finerThanTheBitmap);
}

// In 20 by 20 the 16-pixel cell is centred, spanning 2 to 17, while 16 by 12 keeps it at the
// origin. CellOrigin halves the spare room with the fraction dropped: 21 by 25 gives (2, 4), and
// 30 by 15 gives (0, 0) because the height is not above 15.
TEST_F(LedDrawing, LampIsCentredOnlyWhenBothSidesExceedFifteenPixels) {
    // A square lamp covers its whole cell, so its corners show where it went.
    const QImage large = Draw(Led::Red, Led::Lit, Led::Square, {20, 20});
    EXPECT_EQ(large.pixel(1, 1), kBackground);
    EXPECT_EQ(large.pixel(2, 2), qRgb(128, 0, 0));
    EXPECT_EQ(large.pixel(17, 17), qRgb(128, 0, 0));
    EXPECT_EQ(large.pixel(18, 18), kBackground);

    const QImage flat = Draw(Led::Red, Led::Lit, Led::Square, {16, 12});
    EXPECT_EQ(flat.pixel(0, 0), qRgb(128, 0, 0));
    EXPECT_EQ(flat.pixel(8, 8), qRgb(255, 0, 0));

    EXPECT_EQ(Led::CellOrigin({21, 25}), QPoint(2, 4));
    EXPECT_EQ(Led::CellOrigin({30, 15}), QPoint(0, 0));
}

TEST_F(LedDrawing, SetLedRepaintsAtOnce) {
    int paints = 0;
    struct PaintCounter : QObject {
        int* paints;
        explicit PaintCounter(int* counter) : paints(counter) {}
        // Returns false so the paint still happens after being counted.
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) {
                ++*paints;
            }
            return false;
        }
    } counter(&paints);
    led_.resize(16, 16);
    parent_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent_));
    // Installed after the window is exposed so the first paints are not counted.
    led_.installEventFilter(&counter);

    // No events are processed afterwards, so the counted paint must come from SetLed itself.
    led_.SetLed(Led::Green, Led::Lit, Led::Round);

    EXPECT_EQ(paints, 1) << "painted before SetLed returned";
}

// StateText gives colour and mode, drops the colour for grey and names the shape only when square;
// the same text becomes the accessible description.
TEST(LedState, TextTellsColourAndState) {
    Led led;
    EXPECT_EQ(led.StateText(), "red, dark") << "as constructed";
    struct Case {
        int colour, mode, shape;
        const char* text;
    };
    for (const Case& c : {
             Case{Led::Green, Led::Lit, Led::Round, "green, lit"},
             Case{Led::Yellow, Led::Lit, Led::Round, "yellow, lit"},
             Case{Led::Green, Led::Grey, Led::Round, "grey"},
             Case{Led::Blue, Led::Dark, Led::Round, "blue, dark"},
             Case{Led::Red, Led::Lit, Led::Square, "red, lit, square"},
         }) {
        led.SetLed(c.colour, c.mode, c.shape);
        EXPECT_EQ(led.StateText(), c.text);
        EXPECT_EQ(led.accessibleDescription().toStdString(), c.text);
    }
}

TEST(LedState, TemplateControlOfClassCLedIsAnIndicator) {
    // Registers the "Led" class, so a Custom control of that class becomes a Led exposed as static
    // text with the template's accessible name.
    RegisterLedControlClass();
    ui::DialogTemplate dialog{"Status", 100, 40, "MS Shell Dlg", 8, false, {}};
    dialog.controls.push_back(
        {1076, ui::ControlKind::Custom, "", 67, 9, 11, 9, ui::BlackFrame, "Lamp On", "Led"});

    ui::DialogWindow window(dialog);

    auto* led = dynamic_cast<Led*>(window.Item(1076));
    ASSERT_NE(led, nullptr);
    EXPECT_EQ(led->accessibleName(), QStringLiteral("Lamp On"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(led)->role(), QAccessible::StaticText);
    // 11 x 9 dialog units are less than the lamp: the control grows around
    // the same centre rather than cut it.
    const QRect area = MapDialogRect(67, 9, 11, 9, window.BaseUnits());
    EXPECT_GE(led->width(), 16);
    EXPECT_GE(led->height(), 16);
    // The control's centre and the mapped template rectangle's centre may differ by rounding, at
    // most 2 pixels in total.
    EXPECT_LE((led->geometry().center() - area.center()).manhattanLength(), 2);
}

// The 256 pixel resource loads with alpha, and the application icon offers each listed square
// size.
TEST(ApplicationIcon, IsThereAtEveryGeneratedSize) {
    const QImage large(QString::fromLatin1(kIconResource256));
    EXPECT_EQ(large.size(), QSize(256, 256));
    EXPECT_TRUE(large.hasAlphaChannel());
    const QList<QSize> sizes = ApplicationIcon().availableSizes();
    for (const int size : {32, 48, 64, 256}) {
        EXPECT_TRUE(sizes.contains(QSize(size, size))) << size;
    }
}

// Counts the paints a widget receives.
class PaintCounter : public QObject {
  public:
    int paints = 0;
    // Counts every paint event; returning false lets the widget still paint.
    bool eventFilter(QObject*, QEvent* event) override {
        paints += event->type() == QEvent::Paint ? 1 : 0;
        return false;
    }
};

// SetLed with the state already shown paints nothing; a change paints once, at once.
TEST(LedRepaint, ALampThatStaysAsItWasIsNotDrawnAgain) {
    Led led;
    led.resize(16, 16);
    led.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&led));
    led.SetLed(Led::Green, Led::Lit, Led::Round);
    PaintCounter counter;
    led.installEventFilter(&counter);
    led.SetLed(Led::Green, Led::Lit, Led::Round);  // the next poll: no change
    EXPECT_EQ(counter.paints, 0);
    led.SetLed(Led::Green, Led::Grey, Led::Round);
    EXPECT_EQ(counter.paints, 1);
    EXPECT_EQ(led.StateText(), "grey");
}

}  // namespace
}  // namespace haldra::ui
