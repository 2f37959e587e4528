/*
 * Checks the conversion of dialog units to pixels and the windows built from dialog templates with
 * it. MulDivRounded does the arithmetic, base units come from a resolved font, and MapDialogRect
 * and MapDialogSize turn template coordinates into the geometry a DialogWindow gives its controls.
 * The window tests compare each widget against those same mappings with the window's own
 * BaseUnits, so they hold for whatever font the machine resolves.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QLabel>
#include <QMenuBar>

#include "platform/ui/dialog_units.h"
#include "platform/ui/dialog_window.h"
#include "tests/ui/test_support.h"

namespace haldra::ui {
namespace {

TEST(DialogUnits, MulDivRoundsHalvesAwayFromZero) {
    struct Case {
        int a, b, c, expected;
    };
    // The case 4*13/8 = 6.5 rounds to 7 where rounding halves to even would give 6, and -1.5 going
    // to -2 shows that halves move away from zero on both signs.
    for (const Case& c : {
             Case{1, 6, 4, 2},       // 1.5
             Case{3, 13, 8, 5},      // 4.875
             Case{4, 13, 8, 7},      // 6.5
             Case{5, 13, 8, 8},      // 8.125
             Case{-1, 6, 4, -2},     // -1.5
             Case{571, 6, 4, 857},   // 856.5
             Case{246, 13, 8, 400},  // 399.75
             Case{0, 13, 8, 0},
         }) {
        EXPECT_EQ(MulDivRounded(c.a, c.b, c.c), c.expected) << c.a << "*" << c.b << "/" << c.c;
    }
}

TEST(DialogUnits, NeighbouringRectanglesStillTouchInPixels) {
    const DialogBaseUnits base{6, 13};
    // 1 dialog unit is 1.5 pixels: the two halves of a 2-unit strip round
    // to 2 and 1 pixels, and no gap opens between them.
    const QRect first = MapDialogRect(0, 0, 1, 1, base);
    const QRect second = MapDialogRect(1, 1, 1, 1, base);
    EXPECT_EQ(first, QRect(0, 0, 2, 2));
    // With 6/4 = 1.5 pixels per unit across and 13/8 = 1.625 down, one unit rounds to 2 pixels and
    // two units to 3 on both axes, so the second rectangle gets the remaining 1 pixel and starts
    // right where the first ends.
    EXPECT_EQ(second.left(), first.right() + 1);
    EXPECT_EQ(second.top(), first.bottom() + 1);
    EXPECT_EQ(second.width() + first.width(), MapDialogRect(0, 0, 2, 2, base).width());
}

TEST(DialogUnits, MissingFaceFallsBackToTheDefaultFaceAtTheSameSize) {
    const QFont font = ResolveDialogFont("No Such Face On This Machine", 8);
    EXPECT_EQ(font.family(), QApplication::font().family());
    EXPECT_EQ(font.pointSize(), 8);

    // QFontInfo reports the face actually matched, so this passes only where DejaVu Sans is
    // installed.
    const QFont present = ResolveDialogFont("DejaVu Sans", 10);
    EXPECT_EQ(QFontInfo(present).family(), QStringLiteral("DejaVu Sans"));
    EXPECT_EQ(present.pointSize(), 10);
}

TEST(DialogUnits, BaseUnitsGrowWithTheFont) {
    const DialogBaseUnits small = BaseUnitsOf(ResolveDialogFont("DejaVu Sans", 8));
    const DialogBaseUnits large = BaseUnitsOf(ResolveDialogFont("DejaVu Sans", 16));
    // A larger point size must give larger units on both axes, and at 8 points the vertical unit
    // must exceed the horizontal one.
    EXPECT_GT(small.x, 2);
    EXPECT_GT(small.y, small.x);
    EXPECT_GT(large.x, small.x);
    EXPECT_GT(large.y, small.y);
}

TEST(DialogUnits, WindowAndControlsAreLaidOutInDialogUnits) {
    DialogTemplate dialog{"Layout", 200, 100, "MS Shell Dlg", 8, false, {}};
    dialog.controls.push_back({10, ControlKind::Edit, "", 7, 9, 50, 14, Border, "", ""});
    dialog.controls.push_back({11, ControlKind::PushButton, "Go", 60, 9, 30, 14, 0, "", ""});
    const MenuTemplate menu{{{"Menu", 0, {{100, "Item", false}}}}};

    DialogWindow plain(dialog);
    DialogWindow withMenu(dialog, &menu);
    const DialogBaseUnits base = plain.BaseUnits();
    const QSize client = MapDialogSize(200, 100, base);

    EXPECT_EQ(plain.size(), client);
    EXPECT_EQ(plain.minimumSize(), plain.maximumSize()) << "the window is fixed size";
    EXPECT_EQ(plain.Item(10)->geometry(), MapDialogRect(7, 9, 50, 14, base));
    EXPECT_EQ(plain.Item(11)->geometry(), MapDialogRect(60, 9, 30, 14, base));

    // The menu bar sits above the client area and adds to the height only.
    const int menuHeight = withMenu.findChild<QMenuBar*>()->height();
    EXPECT_GT(menuHeight, 0);
    // The menu bar adds its own height to the window and moves every control down by the same
    // amount, leaving the width unchanged.
    EXPECT_EQ(withMenu.size(), client + QSize(0, menuHeight));
    EXPECT_EQ(withMenu.Item(10)->mapTo(&withMenu, QPoint(0, 0)),
              MapDialogRect(7, 9, 50, 14, base).topLeft() + QPoint(0, menuHeight));
}

TEST(DialogUnits, OneLineLabelsKeepTheirWholeTextOnOneLine) {
    DialogTemplate dialog{"Labels", 200, 100, "MS Shell Dlg", 8, false, {}};
    // The first label is only 12 units wide for its text and must grow rightward from its mapped
    // corner instead of wrapping; the second, 40 units tall, must wrap inside its exact mapped
    // rectangle.
    dialog.controls.push_back({-1, ControlKind::Static, "Lamp Hours(H)", 10, 10, 12, 8, 0, "", ""});
    dialog.controls.push_back(
        {-1, ControlKind::Static, "Several words that wrap", 10, 30, 30, 40, 0, "", ""});
    DialogWindow window(dialog);
    const QList<QLabel*> labels = window.findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 2);

    const QLabel* oneLine = labels[0];
    EXPECT_FALSE(oneLine->wordWrap());
    EXPECT_GE(oneLine->width(), oneLine->sizeHint().width()) << "grown to the right";
    EXPECT_EQ(oneLine->pos(), MapDialogRect(10, 10, 12, 8, window.BaseUnits()).topLeft());

    const QLabel* block = labels[1];
    EXPECT_TRUE(block->wordWrap());
    EXPECT_EQ(block->geometry(), MapDialogRect(10, 30, 30, 40, window.BaseUnits()));
}

}  // namespace
}  // namespace haldra::ui
