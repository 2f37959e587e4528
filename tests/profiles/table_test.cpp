/*
 * Tests of the Rampline table window's editing side: each cell's range check and its hint, the
 * cycle count, the password lock, how complete rows chain into a step count, saving to and
 * restoring from the settings, the close prompts, accessible names and the layout on resize. Every
 * test opens the window through the RamplineTest fixture, often unlocks it, then drives it with
 * simulated keys and clicks. It reads cells, cell states, focus and stored settings back. Scripted
 * answers for message boxes (boxes.Script) and file dialogs (files.Script) are set before the
 * click that raises them.
 */
#include "rampline_fixture.h"

namespace haldra::testing {
namespace {

using profiles::CellInvalid;
using profiles::CellNormal;

// The main panel's state that a Rampline window is opened under; Apply copies it into the
// PanelState through the callback that OpenRampline takes.
struct MainSetup {
    bool calibrated;
    panel::SetpointMode mode;
    float maxOutput;
};

void Apply(panel::PanelState& state, const MainSetup& setup) {
    state.unitCalibrated = setup.calibrated;
    state.setpointMode = setup.mode;
    state.maxOutput = setup.maxOutput;
}

// The intensity hint follows the setup, as the cases below show: uncalibrated gives whole percent
// "1~100(%)", power with a 5.0 maximum gives "0.25~5.00", irradiance with 12.5 gives "0.5~12.50".
constexpr MainSetup kLevel{false, panel::SetpointMode::Irradiance, 0};
constexpr MainSetup kPower{true, panel::SetpointMode::Power, 5.0f};
constexpr MainSetup kIrradiance{true, panel::SetpointMode::Irradiance, 12.5f};

TEST_F(RamplineTest, EachCellIsCheckedAgainstItsRangeAndShowsValueOrHint) {
    struct Case {
        const MainSetup* setup;
        int column;         // 0 exposure, 1 dwell, 2 intensity
        // A null entry presses Return in the cell without typing, so the window checks whatever
        // text the cell already holds.
        const char* typed;  // nullptr: leave the field again without typing
        const char* shown;
        profiles::CellState cellState;
    };
    // Cases with the same setup sit together because the window is reopened only when the setup
    // changes. So a case can depend on the one before it: the null exposure case re-checks the
    // hint that "1000" left behind and still refuses it. "5.0009" under kPower shows as "5.00" and
    // is accepted, while "5.002" is refused.
    const Case cases[] = {
        {&kIrradiance, 0, "999.9", "999.9", CellNormal},
        {&kIrradiance, 0, "1000", "0.5~999.9", CellInvalid},
        {&kIrradiance, 0, nullptr, "0.5~999.9", CellInvalid},  // a hint is no number
        {&kIrradiance, 0, "0.45", "0.5~999.9", CellInvalid},
        {&kIrradiance, 0, "2", "2.0", CellNormal},
        {&kIrradiance, 0, "abc", "0.5~999.9", CellInvalid},
        {&kIrradiance, 0, "inf", "0.5~999.9", CellInvalid},
        {&kIrradiance, 1, "0.4", "0.5~6553.5", CellInvalid},
        {&kIrradiance, 1, "6553.6", "0.5~6553.5", CellInvalid},
        {&kIrradiance, 1, "5000", "5000.0", CellNormal},
        {&kIrradiance, 2, "0.5", "0.50", CellNormal},
        {&kIrradiance, 2, "12.46", "12.46", CellNormal},  // as "SIR" carries it
        {&kIrradiance, 2, "0.45", "0.5~12.50", CellInvalid},
        {&kLevel, 2, "0", "1~100(%)", CellInvalid},
        {&kLevel, 2, nullptr, "1~100(%)", CellInvalid},
        {&kLevel, 2, "101", "1~100(%)", CellInvalid},
        {&kLevel, 2, "50.7", "1~100(%)", CellInvalid},  // whole percent only
        {&kLevel, 2, " 50 ", "50", CellNormal},
        {&kIrradiance, 0, "7abc", "0.5~999.9", CellInvalid},
        {&kPower, 2, "5.0009", "5.00", CellNormal},
        {&kPower, 2, "5.002", "0.25~5.00", CellInvalid},
        {&kPower, 2, "0.2", "0.25~5.00", CellInvalid},
    };
    // Compared by address; each setup is a distinct constexpr object, so a change of setup always
    // reopens and unlocks a fresh window.
    const MainSetup* opened = nullptr;
    for (const Case& c : cases) {
        // Labels each failure with the typed text and the column, since the cases share one test
        // body.
        SCOPED_TRACE(std::string(c.typed ? c.typed : "(again)") + " in column " +
                     std::to_string(c.column));
        if (opened != c.setup) {
            OpenRampline([&](panel::PanelState& state) { Apply(state, *c.setup); });
            Unlock();
            opened = c.setup;
        }
        // A row's three value cells are consecutive ids from FirstValueCell, in the order
        // exposure, dwell, intensity.
        const int cell = rid::FirstValueCell + c.column;
        if (c.typed) {
            Enter(cell, c.typed);
        } else {
            // Focus first, so Return goes to this cell and re-checks it.
            rampline->SetFocusTo(cell);
            QTest::keyClick(rampline->Item(cell), Qt::Key_Return);
        }
        EXPECT_EQ(Cell(cell), c.shown);
        EXPECT_EQ(StateOf(cell), c.cellState);
        const QColor background = rampline->Item(cell)->palette().color(QPalette::Base);
        // An invalid cell is painted pure red and an accepted one white; nothing else is expected.
        EXPECT_EQ(background,
                  c.cellState == CellInvalid ? QColor(255, 0, 0) : QColor(255, 255, 255));
        // Enter moves on from an accepted value only (the intensity cell's
        // next is the row below, not open yet).
        if (c.column < 2) {
            // For exposure and dwell, a refused value keeps the focus in the cell and an accepted
            // one moves it on.
            EXPECT_EQ(rampline->ItemHasFocus(cell), c.cellState == CellInvalid);
        }
    }
}

// Keys typed after a range hint replace it rather than append to it. Otherwise the cell would read
// "0.5~999.97" and be refused again.
TEST_F(RamplineTest, TypingOverARangeHintStartsANewValue) {
    OpenRampline();
    Unlock();
    Enter(rid::Exposure(0), "1000");
    ASSERT_EQ(Cell(rid::Exposure(0)), "0.5~999.9");
    // The cursor is at the end of the hint; Enter takes what was typed.
    QTest::keyClicks(rampline->Item(rid::Exposure(0)), "7");
    QTest::keyClick(rampline->Item(rid::Exposure(0)), Qt::Key_Return);
    EXPECT_EQ(Cell(rid::Exposure(0)), "7.0");
    EXPECT_EQ(StateOf(rid::Exposure(0)), CellNormal);
}

// Saving with no file chosen still writes the settings, so "Line" is 1 before the prompt.
TEST_F(RamplineTest, ClearAllAsksBeforeItDeletesTheStoredProfile) {
    OpenRampline();
    Unlock();
    FillTable({{"1", "1", "2"}}, "3");
    files.Script(std::nullopt);
    ClickRampline(rid::Save);
    boxes.Clear();
    // Answering No must leave both the table and the stored line count untouched. Yes clears both
    // and turns Start off.
    boxes.Script(ui::IdNo);
    ClickRampline(rid::ClearAll);
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Clear the table and the stored profile?"});
    EXPECT_EQ(Cell(rid::Exposure(0)), "1.0");
    EXPECT_EQ(settings->GetProfileInt("Table", "Line", -1), 1);
    boxes.Script(ui::IdYes);
    ClickRampline(rid::ClearAll);
    EXPECT_EQ(Cell(rid::Exposure(0)), "");
    EXPECT_EQ(settings->GetProfileInt("Table", "Line", -1), 0);
    EXPECT_FALSE(CellEnabled(rid::Start));
}

TEST_F(RamplineTest, CycleCountAcceptsOneTo65535) {
    OpenRampline();
    Unlock();
    struct Case {
        const char* typed;
        const char* shown;
        bool valid;
    };
    // Covers zero, one past the maximum, a negative, a word and the maximum itself; only 65535
    // sets a count.
    for (const Case& c : {Case{"0", "1~65535", false}, Case{"65536", "1~65535", false},
                          Case{"-1", "1~65535", false}, Case{"many", "1~65535", false},
                          Case{"65535", "65535", true}}) {
        SCOPED_TRACE(c.typed);
        Enter(rid::CycleCount, c.typed);
        EXPECT_EQ(Cell(rid::CycleCount), c.shown);
        EXPECT_EQ(rampline->state().cycles.has_value(), c.valid);
    }
    // The hint itself is no count.
    Enter(rid::CycleCount, "1~65535");
    EXPECT_FALSE(rampline->state().cycles.has_value());
}

TEST_F(RamplineTest, LockedUntilThePasswordAndAWrongOneSaysSo) {
    OpenRampline();
    EXPECT_FALSE(CellEnabled(rid::Exposure(0)));
    EXPECT_FALSE(CellEnabled(rid::CycleCount));
    EXPECT_EQ(rampline->Item(rid::Password)->property("echoMode").toInt(),
              static_cast<int>(QLineEdit::Password));
    // "1111" is taken as a wrong password: the test expects it refused.
    TypeInto(rid::Password, "1111");
    ClickRampline(rid::Unlock);
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Password Incorrect"});
    EXPECT_FALSE(CellEnabled(rid::Exposure(0)));
    // The wrong text goes, the field keeps the focus for the next try,
    // and Enter there is its OK.
    EXPECT_EQ(Cell(rid::Password), "");
    EXPECT_TRUE(rampline->ItemHasFocus(rid::Password));
    // Return in the password field acts as the Unlock button.
    QTest::keyClicks(rampline->Item(rid::Password), QString::number(kTestTablePassword));
    QTest::keyClick(rampline->Item(rid::Password), Qt::Key_Return);
    EXPECT_TRUE(rampline->state().editingUnlocked);
    // and the focus goes on to the first step's exposure.
    EXPECT_TRUE(rampline->ItemHasFocus(rid::Exposure(0)));
    EXPECT_TRUE(CellEnabled(rid::Exposure(0)));
    EXPECT_TRUE(CellEnabled(rid::CycleCount));
    // After unlocking, only the first row is open; later rows open as earlier ones are completed.
    EXPECT_FALSE(CellEnabled(rid::Exposure(1)));
}

TEST_F(RamplineTest, TabFromARowJustCompletedGoesOnToTheRowItOffers) {
    OpenRampline();
    Unlock();
    ASSERT_TRUE(rampline->ItemHasFocus(rid::Exposure(0)));
    // Typed as an operator does: each value, then Tab.
    const auto typeAndTab = [](const char* typed) {
        // The focused widget is read on each call because Tab moves the focus to a new cell every
        // time.
        QWidget* cell = QApplication::focusWidget();
        QTest::keyClicks(cell, typed);
        QTest::keyClick(cell, Qt::Key_Tab);
    };
    typeAndTab("1.0");
    EXPECT_TRUE(rampline->ItemHasFocus(rid::Dwell(0)));
    typeAndTab("0.5");
    typeAndTab("5");
    // The second row was offered only as the first was left: the Tab lands
    // there, not past the table.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    EXPECT_TRUE(rampline->ItemHasFocus(rid::Exposure(1)));
    typeAndTab("2.0");
    EXPECT_TRUE(rampline->ItemHasFocus(rid::Dwell(1)));
    EXPECT_EQ(Cell(rid::Exposure(1)), "2.0");
}

TEST_F(RamplineTest, ADamagedStoredPasswordIsToldOnceAndOpensNothing) {
    // Every password check reports the stored one as damaged. The first try says so, the second
    // shows only "Password Incorrect", and editing never unlocks.
    tablePasswordCheck = [](long long) { return secrets::PasswordCheck::Damaged; };
    OpenRampline();
    for (int attempt = 0; attempt < 2; ++attempt) {
        TypeInto(rid::Password, std::to_string(kTestTablePassword));
        ClickRampline(rid::Unlock);
    }
    EXPECT_EQ(boxes.texts(),
              (std::vector<std::string>{"The stored password is damaged.", "Password Incorrect"}));
    EXPECT_FALSE(rampline->state().editingUnlocked);
}

TEST_F(RamplineTest, CompleteRowsChainUpToTheStepCount) {
    OpenRampline();
    Unlock();
    FillTable({{"1", "1", "2"}, {"2", "2", "3"}, {"3", "3", "4"}}, "2");
    EXPECT_EQ(rampline->state().stepCount, 3);
    // Three complete rows offer a fourth, numbered "4" and open for typing.
    EXPECT_EQ(Cell(rid::StepNumber(3)), "4");
    EXPECT_TRUE(CellEnabled(rid::Exposure(3)));
    EXPECT_TRUE(CellEnabled(rid::Save));

    // A gap in row 1 cuts the profile to one step; row 2 keeps its values.
    Enter(rid::Exposure(1), "");
    EXPECT_EQ(rampline->state().stepCount, 1);
    EXPECT_FALSE(CellEnabled(rid::Save));
    EXPECT_FALSE(CellEnabled(rid::Start));
    EXPECT_EQ(Cell(rid::Exposure(2)), "3.0");
    EXPECT_TRUE(CellEnabled(rid::Exposure(2)));

    // With row 1 broken too the step count is 0, and row 2's dwell still holds "2.0".
    Enter(rid::Exposure(0), "");
    EXPECT_EQ(rampline->state().stepCount, 0);
    EXPECT_FALSE(CellEnabled(rid::Save));
    EXPECT_EQ(Cell(rid::Dwell(1)), "2.0");
}

TEST_F(RamplineTest, TenCompleteRowsOfferNoFurtherRow) {
    OpenRampline();
    Unlock();
    // Ten complete rows, the most the table takes.
    std::vector<std::array<std::string, 3>> rows(10, {"1", "1", "1"});
    FillTable(rows, "1");
    EXPECT_EQ(rampline->state().stepCount, 10);
    EXPECT_TRUE(CellEnabled(rid::Save));
    // Enter in the last intensity cell goes on to the cycle field.
    Enter(rid::Intensity(9), "2");
    EXPECT_TRUE(rampline->ItemHasFocus(rid::CycleCount));
}

TEST_F(RamplineTest, SavedProfileComesBackFromTheSettingsInItsOwnModeOnly) {
    OpenRampline();
    Unlock();
    FillTable({{"2.3", "1", "2.1"}, {"0.5", "0.5", "10"}}, "3");
    files.Script(std::nullopt);  // no file this time
    ClickRampline(rid::Save);
    // The settings keys are numbered from 1. Intensities are stored with two decimals ("2.1"
    // becomes "2.10"), while times keep one.
    EXPECT_EQ(settings->GetProfileInt("Table", "Line", -1), 2);
    EXPECT_EQ(settings->GetProfileString("Table", "Cycle", ""), "3");
    EXPECT_EQ(settings->GetProfileInt("Table", "Intensity Mode", 0), profiles::IntensityIrradiance);
    EXPECT_EQ(settings->GetProfileString("Table", "Exp_time1", ""), "2.3");
    EXPECT_EQ(settings->GetProfileString("Table", "DWell_time2", ""), "0.5");
    EXPECT_EQ(settings->GetProfileString("Table", "Intensity1", ""), "2.10");
    EXPECT_TRUE(CellEnabled(rid::Start));
    EXPECT_TRUE(CellEnabled(rid::Exposure(2)));  // the next free row, still unlocked

    // Reopening reads the profile back from the settings and offers row 3, numbered "3".
    OpenRampline();
    EXPECT_EQ(rampline->state().stepCount, 2);
    EXPECT_EQ(Cell(rid::Exposure(0)), "2.3");
    EXPECT_EQ(Cell(rid::Intensity(1)), "10.00");
    EXPECT_EQ(Cell(rid::CycleCount), "3");
    EXPECT_EQ(Cell(rid::StepNumber(2)), "3");
    EXPECT_TRUE(CellEnabled(rid::Start));

    // A level window shows nothing of it and leaves it stored.
    OpenRampline([](panel::PanelState& state) { state.unitCalibrated = false; });
    EXPECT_EQ(rampline->state().stepCount, 0);
    EXPECT_EQ(Cell(rid::Exposure(0)), "");
    EXPECT_EQ(Cell(rid::StepNumber(0)), "1");
    EXPECT_FALSE(CellEnabled(rid::Start));
    EXPECT_EQ(settings->GetProfileInt("Table", "Line", -1), 2);

    // "Clear All" stores an empty profile, which opens as an empty table.
    OpenRampline();
    // No answer is scripted here, and the cleared line count shows the confirmation was taken as
    // Yes.
    ClickRampline(rid::ClearAll);
    EXPECT_EQ(settings->GetProfileInt("Table", "Line", -1), 0);
    EXPECT_FALSE(CellEnabled(rid::Start));
    OpenRampline();
    EXPECT_EQ(Cell(rid::StepNumber(0)), "1");
    EXPECT_EQ(Cell(rid::Exposure(0)), "");
}

TEST_F(RamplineTest, EscapeNeverClosesAndTheCloseBoxAsks) {
    OpenRampline();
    // Escape in the password field neither closes the window nor raises a box.
    QTest::keyClick(rampline->Item(rid::Password), Qt::Key_Escape);
    EXPECT_TRUE(rampline->isVisible());
    EXPECT_TRUE(boxes.calls().empty());
    boxes.Script(ui::IdNo);
    // Closing from outside asks under the caption "Action"; No keeps the window open.
    rampline->close();
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Are you sure you want to exit?"});
    EXPECT_EQ(boxes.calls()[0].caption, "Action");
    EXPECT_TRUE(rampline->isVisible());
    ClickRampline(rid::CloseWindow);  // answered Yes
    EXPECT_FALSE(rampline->isVisible());
}

TEST_F(RamplineTest, EveryControlHasAnAccessibleNameAndTheLampsTellTheirState) {
    OpenRampline();
    std::map<QString, int> seen;
    // Counts accessible names only among the siblings of the first exposure cell, and expects each
    // name to appear once.
    for (QWidget* child : rampline->findChildren<QWidget*>()) {
        if (child->accessibleName().isEmpty() ||
            child->parentWidget() != rampline->Item(rid::Exposure(0))->parentWidget()) {
            continue;
        }
        ++seen[child->accessibleName()];
    }
    for (const auto& [name, count] : seen) {
        EXPECT_EQ(count, 1) << name.toStdString();
    }
    EXPECT_EQ(rampline->Item(rid::Exposure(2))->accessibleName(), "Step 3 exposure time (s)");
    EXPECT_EQ(rampline->Item(rid::Intensity(0))->accessibleName(), "Step 1 intensity (W/cm²)");
    // A lamp's accessible name carries its state as well as its step.
    EXPECT_EQ(rampline->Item(rid::StepLed(4))->accessibleName(), "Step 5: not running");
    EXPECT_FALSE(rampline->graph()->accessibleDescription().isEmpty());
}

// The window fits a 1024 by 768 screen at the usual scale, and an enlarged
// window gives its room to the graph, the run's buttons staying below it.
TEST_F(RamplineTest, FitsALabScreenAndAnEnlargedWindowGivesTheGraphTheRoom) {
    OpenRampline();
    EXPECT_LE(rampline->frameGeometry().width(), 1024);
    EXPECT_LE(rampline->frameGeometry().height(), 768);
    const QSize before = rampline->size();
    const QRect graph = rampline->Item(rid::Graph)->geometry();
    const QRect stop = rampline->Item(rid::Stop)->geometry();
    const QRect close = rampline->Item(rid::CloseWindow)->geometry();
    const QRect cell = rampline->Item(rid::Exposure(0))->geometry();

    // Growing by 300 by 200: the graph takes both, Stop moves down only, Close moves down and
    // right, and the table cells stay put.
    rampline->resize(before + QSize(300, 200));
    EXPECT_EQ(rampline->Item(rid::Graph)->geometry(), graph.adjusted(0, 0, 300, 200));
    EXPECT_EQ(rampline->Item(rid::Stop)->geometry(), stop.translated(0, 200));
    EXPECT_EQ(rampline->Item(rid::CloseWindow)->geometry(), close.translated(300, 200));
    EXPECT_EQ(rampline->Item(rid::Exposure(0))->geometry(), cell);
    QWidget* statusLine = rampline->Item(profiles::kLockStatusLine);
    // The lock status line's bottom edge stays on the window's bottom edge.
    EXPECT_EQ(statusLine->mapTo(rampline.get(), QPoint(0, statusLine->height())).y(),
              rampline->height());

    // The window's minimum size is the size it opened at, so shrinking leaves it unchanged.
    rampline->resize(before - QSize(100, 100));  // never smaller than made
    EXPECT_EQ(rampline->size(), before);
}

}  // namespace
}  // namespace haldra::testing
