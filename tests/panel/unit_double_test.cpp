// The main window's logic against a double of the unit on the manual
// clock: exposures, refusals and the lost link.
#include <QTest>

#include "app/main_dialog_template.h"
#include "tests/panel/double_fixture.h"

namespace haldra::testing {
namespace {

TEST_F(UnitDoubleTest, ATimedExposureIsMeasuredByThePollsOnTheClock) {
    ConnectWithLampReady();
    ClickAndRun(id::OpenShutter);
    EXPECT_EQ(Made(), Calls{"Run"});
    Poll();
    clock.Advance(4900);
    Poll();  // still open, 0.1 s before its end
    clock.Advance(100);
    window->FireTimer(panel::kCountdownTimer);
    Poll();
    EXPECT_FALSE(unit->shutterOpen);

    const auto rows = sink.RowsOf(Kind::Timed);
    ASSERT_EQ(rows.size(), 1u) << boxes.summary();
    EXPECT_EQ(rows[0].outcome, Outcome::Completed) << rows[0].detail;
    EXPECT_EQ(rows[0].measuredMs, 5000);
    EXPECT_EQ(rows[0].setTenths, 50);
    EXPECT_TRUE(Enabled(id::OpenShutter));
    EXPECT_TRUE(boxes.texts().empty()) << boxes.summary();
}

// Whatever the unit says to "open", only an accepted opening is an
// exposure: no row, no countdown; the operator is told and may try again.
TEST_F(UnitDoubleTest, AnOpeningTheUnitRefusesStartsNoExposure) {
    ConnectWithLampReady();
    for (const auto refusal : {unit::Refusal::Exposing, unit::Refusal::Error,
                               unit::Refusal::NeedsCalibration, unit::Refusal::Unexpected}) {
        SCOPED_TRACE(std::string(unit::RefusalName(refusal)));
        unit->refuseNext["Run"] = refusal;
        ClickAndRun(id::OpenShutter);
        EXPECT_EQ(Made(), Calls{"Run"});
        EXPECT_FALSE(window->state().timedExposureActive);
        EXPECT_FALSE(Enabled(id::CloseShutter));
        Poll();
        EXPECT_TRUE(sink.RowsOf(Kind::Timed).empty());
        EXPECT_TRUE(Enabled(id::OpenShutter));
        ASSERT_EQ(boxes.texts().size(), 1u);
        EXPECT_NE(boxes.texts()[0].find("did not open the shutter"), std::string::npos);
        boxes.Clear();
        Made();
    }
}

TEST_F(UnitDoubleTest, AUnitThatFallsSilentMidExposureEndsItAsTheLinkLost) {
    ConnectWithLampReady();
    window->CheckItem(id::ExposureTimer, false);
    ClickAndRun(id::OpenShutter);
    Poll();
    clock.Advance(1200);
    unit->silent = true;
    Poll();

    const auto rows = sink.RowsOf(Kind::Shutter);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].outcome, Outcome::LinkLost);
    EXPECT_FALSE(window->state().connected);
    EXPECT_TRUE(Enabled(id::Connect));
    EXPECT_FALSE(Enabled(id::CloseShutter));
}

// One box says what the lost unit means for the part under the light, and
// the status line goes on saying it until the next connect.
TEST_F(UnitDoubleTest, ALostUnitIsToldWithWhatItMeansForTheExposure) {
    const auto statusLine = [this] { return Text(app::kConnectionStatusLine); };
    ASSERT_NO_FATAL_FAILURE(ConnectWithLampReady());
    window->CheckItem(id::ExposureTimer, false);
    ClickAndRun(id::OpenShutter);
    Poll();
    unit->silent = true;
    // Under a real box the window's messages go on: what they show is the
    // unit gone, not a connection still there.
    std::vector<std::string> told;
    std::string statusUnderTheBox;
    ui::SetMessageBoxResponder([&](const ui::MessageBoxCall& call) {
        told.push_back(call.text);
        window->PumpMessages();
        statusUnderTheBox = statusLine();
        return ui::IdOk;
    });
    Poll();
    ASSERT_EQ(told.size(), 1u);
    for (const char* said : {"No response from unit.", "The exposure was cut off",
                             "whether the shutter is open or closed is not known",
                             "Check the unit and its cable"}) {
        EXPECT_NE(told[0].find(said), std::string::npos) << said;
    }
    EXPECT_NE(statusUnderTheBox.find("The exposure was cut off"), std::string::npos)
        << statusUnderTheBox;
    EXPECT_TRUE(window->ItemHasFocus(id::Connect));
    Poll();
    EXPECT_NE(statusLine().find("The exposure was cut off"), std::string::npos) << statusLine();

    // The shutter closed at the unit, connected again, and lost with
    // nothing under the light: the plain words.
    ui::ScopedMessageBoxRecorder recorded;
    unit->shutterOpen = false;
    unit->silent = false;
    ASSERT_NO_FATAL_FAILURE(Connect());
    EXPECT_EQ(statusLine().rfind("Connected to COM", 0), 0u) << statusLine();
    unit->silent = true;
    Poll();
    EXPECT_EQ(recorded.texts(), std::vector<std::string>{"No response from unit"});
    EXPECT_EQ(statusLine(), "Not connected: no response from unit. Check the unit and its cable.");
}

// A close the unit does not take leaves the shutter open: Close must stay
// there to be pressed again, and nothing may say the exposure ended.
TEST_F(UnitDoubleTest, ACloseTheUnitRefusesLeavesCloseToPressAgain) {
    ConnectWithLampReady();
    window->CheckItem(id::ExposureTimer, false);
    ClickAndRun(id::OpenShutter);
    Poll();
    for (const auto refusal :
         {unit::Refusal::Exposing, unit::Refusal::Error, unit::Refusal::Unexpected}) {
        SCOPED_TRACE(std::string(unit::RefusalName(refusal)));
        unit->refuseNext["Close"] = refusal;
        ClickAndRun(id::CloseShutter);
        Poll();
        EXPECT_TRUE(unit->shutterOpen);
        EXPECT_TRUE(Enabled(id::CloseShutter));
        ASSERT_EQ(boxes.texts().size(), 1u);
        EXPECT_NE(boxes.texts()[0].find("may still be open"), std::string::npos);
        boxes.Clear();
        EXPECT_FALSE(Enabled(id::OpenShutter));
        EXPECT_EQ(sink.RowsOf(Kind::Shutter).at(0).outcome, Outcome::InProgress);
    }
    ClickAndRun(id::CloseShutter);
    Poll();
    EXPECT_FALSE(unit->shutterOpen);
    EXPECT_EQ(sink.RowsOf(Kind::Shutter).at(0).outcome, Outcome::Completed);
}

// The lamps show every word the session reads, also one another client of
// the session asked for (a remote front end, say): the window need not
// poll itself to show what the unit did.
TEST_F(UnitDoubleTest, TheLampsShowAWordAnotherClientOfTheSessionRead) {
    ConnectWithLampReady();
    EXPECT_EQ(Led(id::ShutterOpenLed), "grey");
    unit->shutterOpen = true;  // opened at the unit
    unit->alarm = true;
    ASSERT_TRUE(window->session().PollStatus());
    EXPECT_EQ(Led(id::ShutterOpenLed), "green, lit");
    EXPECT_EQ(Led(id::ShutterCloseLed), "grey");
    EXPECT_EQ(Led(id::AlarmOnLed), "red, lit");
}

// Keyboard only: a button that disables itself hands the focus to the
// control needed next, so a timed exposure takes a key per step, not a
// round of Tabs from the port box.
TEST_F(UnitDoubleTest, TheFocusGoesToTheControlNeededNext) {
    const auto press = [this](int control) {
        ASSERT_TRUE(window->ItemHasFocus(control)) << "focus not on " << control;
        QTest::keyClick(window->Item(control), Qt::Key_Space);
        window->PumpMessages();
    };
    ASSERT_NO_FATAL_FAILURE(Connect());
    window->SetFocusTo(id::Disconnect);
    press(id::Disconnect);
    press(id::Connect);
    press(id::LampOn);
    // Open is offered once the lamp is ready; until then the focus waits
    // on the next control, and goes on to Open when it comes.
    EXPECT_NE(window->focusWidget(), window.get());
    Poll();
    press(id::OpenShutter);
    EXPECT_TRUE(window->ItemHasFocus(id::CloseShutter));
    clock.Advance(5000);
    window->FireTimer(panel::kCountdownTimer);
    Poll();  // the timed exposure ended by itself
    EXPECT_FALSE(unit->shutterOpen);
    EXPECT_TRUE(window->ItemHasFocus(id::OpenShutter));

    // Moved on by the operator, the focus stays where they put it.
    press(id::OpenShutter);
    window->SetFocusTo(id::ExposureTime);
    clock.Advance(5000);
    window->FireTimer(panel::kCountdownTimer);
    Poll();
    EXPECT_TRUE(window->ItemHasFocus(id::ExposureTime));
}

}  // namespace
}  // namespace haldra::testing
