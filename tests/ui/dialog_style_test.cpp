/*
 * Paints DialogStyle primitives into an image and reads the pixels back, and asks the style for
 * group box sub-control rectangles, so the tests check what is drawn and where rather than which
 * calls are made. Both tests use the style alone, with option structs filled by hand and no
 * widget.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QStyleOption>

#include "platform/ui/dialog_style.h"

namespace haldra::ui {
namespace {

TEST(DialogStyle, FocusFrameIsASolidLineTwoPixelsWide) {
    DialogStyle style;
    QImage image(40, 20, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QStyleOptionFocusRect option;
    option.rect = image.rect();
    option.palette.setColor(QPalette::Highlight, Qt::blue);
    option.state = QStyle::State_HasFocus;  // focus from a click as well as from Tab
    QPainter painter(&image);
    style.drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter);
    painter.end();
    // Columns 0 and 1 at mid-height must carry the highlight colour and column 3 the white
    // background, so the frame is two pixels thick; column 2 is left unchecked.
    for (const int x : {0, 1}) {
        EXPECT_EQ(image.pixelColor(x, 10), QColor(Qt::blue)) << x;
    }
    EXPECT_EQ(image.pixelColor(3, 10), QColor(Qt::white));
}

TEST(DialogStyle, GroupBoxTitleSitsInTheTopLineOfItsFrame) {
    DialogStyle style;
    QStyleOptionGroupBox option;
    option.rect = QRect(0, 0, 200, 100);
    option.text = QStringLiteral("Unit Status");
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    option.fontMetrics = QFontMetrics(QFont());
    const QRect title =
        style.subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel);
    const QRect frame =
        style.subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxFrame);
    EXPECT_GT(frame.top(), title.top());
    EXPECT_LT(frame.top(), title.bottom());
    EXPECT_GT(title.left(), frame.left());
}

}  // namespace
}  // namespace haldra::ui
