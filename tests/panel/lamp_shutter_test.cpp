/*
 * Drives the main window's lamp and shutter controls against the simulated unit over the
 * pseudo-terminal. Each test starts from ConnectWithLampReady, then acts as the operator would, by
 * clicking, typing, pressing Enter, firing timers and moving the manual clock. It then checks the
 * commands the unit heard, LED states, which controls are enabled, field texts and the message
 * boxes recorded. Heard returns only the commands since its last call, so a bare Heard() call
 * clears the backlog before the next check.
 */
#include "panel_fixture.h"

namespace haldra::testing {
namespace {

using Commands = std::vector<std::string>;

class ExposureTest : public PanelTest {
  protected:
    sim::SimulatorConfig SimulatorSetup() override {
        auto config = PanelTest::SimulatorSetup();
        config.unit.calibrated = false;  // driven by iris level
        // 125 tenths is 12.5 s, which the exposure field shows as "12.5" whenever no countdown
        // runs.
        config.unit.exposureTenths = 125;
        return config;
    }
};

TEST_F(ExposureTest, TimedExposureCountsDownByTheClock) {
    ASSERT_TRUE(ConnectWithLampReady());
    ClickAndRun(id::OpenShutter);
    EXPECT_EQ(Heard(), Commands{"RUN"});
    EXPECT_EQ(Led(id::ExposureLed), "red, lit");
    EXPECT_FALSE(Enabled(id::IrisLevel));
    EXPECT_FALSE(Enabled(id::OpenShutter));
    EXPECT_TRUE(Enabled(id::CloseShutter));

    // The countdown must follow the manual clock's elapsed time, not the wall clock. After 1050 ms
    // of 12.5 s, the field shows 11.5 despite the hour jump.
    clock.ShiftWallClock(3'600'000);  // the wall clock is set an hour on
    clock.Advance(1050);
    window->FireTimer(panel::kCountdownTimer);
    EXPECT_EQ(Text(id::ExposureTime), "11.5");
    // The remaining time comes from the time since opening, not from counting ticks. A tick
    // arriving 5 s late shows 6.5 at once (6050 ms gone of 12.5 s).
    clock.Advance(5000);  // late ticks do not stretch the exposure
    window->FireTimer(panel::kCountdownTimer);
    EXPECT_EQ(Text(id::ExposureTime), "6.5");

    // 12,550 ms in all passes the 12.5 s exposure. The countdown ends, the field returns to the
    // set 12.5, and the controls come back.
    clock.Advance(6500);
    window->FireTimer(panel::kCountdownTimer);
    EXPECT_EQ(Text(id::ExposureTime), "12.5");
    EXPECT_EQ(Led(id::ExposureLed), "grey");
    EXPECT_TRUE(Enabled(id::OpenShutter));
    EXPECT_FALSE(Enabled(id::CloseShutter));
    EXPECT_TRUE(Enabled(id::IrisLevel));
    EXPECT_FALSE(window->IsTimerRunning(panel::kCountdownTimer));
    EXPECT_TRUE(Heard().empty());  // the unit closes the shutter itself
}

TEST_F(PanelTest, ExposureControlsStayLockedForTheWholeCountdown) {
    ASSERT_TRUE(ConnectWithLampReady());
    // Power mode, so the set point controls take part in the exchange that the countdown must keep
    // locked.
    Menu(id::MenuUsePower);
    Idle();
    ClickAndRun(id::OpenShutter);
    ASSERT_TRUE(window->state().timedExposureActive);
    const int locked[] = {id::GetSetpoint,  id::SetSetpoint, id::ExposureUp,
                          id::ExposureDown, id::GetExposure, id::SetExposure};
    auto expectLocked = [&](const char* after) {
        for (const int control : locked) {
            EXPECT_FALSE(Enabled(control)) << control << " after " << after;
        }
    };
    expectLocked("open");
    Poll();
    expectLocked("a poll");
    // A mode switch reads the set point again; sending one gives the
    // buttons of the exchange back.
    Menu(id::MenuUseIrradiance);
    Idle();
    Menu(id::MenuUsePower);
    Idle();
    expectLocked("mode switches");
    // Queues a set point step by writing the window's pending action directly; Idle then runs it
    // as the loop would.
    window->state().pendingValue = 1.0f;
    window->state().pendingAction = panel::PowerSetpointUp;
    window->state().actionQueued = true;
    Idle();
    expectLocked("a set point sent");

    // Past the exposure, the countdown tick ends it and the four read and step controls return.
    // The two Set buttons are not checked here.
    clock.Advance(10'000);
    window->FireTimer(panel::kCountdownTimer);
    for (const int control : {id::GetSetpoint, id::ExposureUp, id::ExposureDown, id::GetExposure}) {
        EXPECT_TRUE(Enabled(control)) << control << " after the countdown";
    }
}

TEST_F(PanelTest, SetPointSentWithTheLampOffLeavesTheExposureLocked) {
    ASSERT_TRUE(ConnectWithLampReady());
    Menu(id::MenuUsePower);
    Idle();
    // Turning the lamp off and then sending a set point must not unlock the exposure step buttons.
    ClickAndRun(id::LampOff);  // answered Yes
    Poll();
    window->state().pendingValue = 1.0f;
    window->state().pendingAction = panel::PowerSetpointUp;
    window->state().actionQueued = true;
    Idle();
    EXPECT_FALSE(Enabled(id::ExposureUp));
    EXPECT_FALSE(Enabled(id::ExposureDown));
}

TEST_F(ExposureTest, CloseCutsTheCountdownShort) {
    ASSERT_TRUE(ConnectWithLampReady());
    ClickAndRun(id::OpenShutter);
    clock.Advance(3000);
    window->FireTimer(panel::kCountdownTimer);
    ClickAndRun(id::CloseShutter);
    // Closing early sends CLS after RUN, puts the field back to 12.5, and stops the countdown
    // timer.
    EXPECT_EQ(Heard(), (Commands{"RUN", "CLS"}));
    EXPECT_EQ(Text(id::ExposureTime), "12.5");
    EXPECT_EQ(Led(id::ExposureLed), "grey");
    EXPECT_FALSE(window->IsTimerRunning(panel::kCountdownTimer));
    EXPECT_TRUE(Enabled(id::OpenShutter));
}

// While an exposure is watched the status is polled as often as a profile
// run polls it, so that its time is measured to the poll; otherwise twice
// a second.
TEST_F(ExposureTest, AnExposureIsPolledAsOftenAsARunPollsIt) {
    const auto interval = [&] { return window->TimerIntervalMs(panel::kPollTimer); };
    ASSERT_TRUE(ConnectWithLampReady());
    EXPECT_EQ(interval(), panel::kPollIntervalMs);

    window->CheckItem(id::ExposureTimer, false);
    // Fast polling starts as soon as Open is taken, before any poll has seen the shutter open.
    ClickAndRun(id::OpenShutter);  // taken, not yet seen open
    EXPECT_EQ(interval(), panel::kExposurePollIntervalMs);
    Poll();
    EXPECT_EQ(Led(id::ShutterOpenLed), "green, lit");
    EXPECT_EQ(interval(), panel::kExposurePollIntervalMs);
    ClickAndRun(id::CloseShutter);
    Poll();
    EXPECT_EQ(interval(), panel::kPollIntervalMs);

    window->CheckItem(id::ExposureTimer, true);
    ClickAndRun(id::OpenShutter);
    // 5000 ms is still inside the 12.5 s countdown, so the fast interval stays until Close.
    clock.Advance(5000);  // long past the opening: the countdown still runs
    Poll();
    EXPECT_EQ(interval(), panel::kExposurePollIntervalMs);
    ClickAndRun(id::CloseShutter);
    Poll();
    EXPECT_EQ(interval(), panel::kPollIntervalMs);
}

TEST_F(ExposureTest, LostConnectionStopsTheCountdown) {
    ASSERT_TRUE(ConnectWithLampReady());
    ClickAndRun(id::OpenShutter);
    unit->SetSilent(true);
    Poll();
    ASSERT_EQ(boxes.texts().size(), 1u) << Boxes();
    // rfind at 0 checks that the one box starts with this text. The rest of the box may vary.
    EXPECT_EQ(boxes.texts()[0].rfind("No response from unit.\n\nThe exposure was cut off", 0), 0u)
        << Boxes();
    EXPECT_FALSE(window->IsTimerRunning(panel::kCountdownTimer));
    EXPECT_FALSE(Enabled(id::OpenShutter));
    EXPECT_FALSE(Enabled(id::IrisLevel));
    EXPECT_EQ(Text(id::ExposureTime), "12.5");
}

TEST_F(ExposureTest, OpenWithoutTimerOrWithoutIrisLevel) {
    ASSERT_TRUE(ConnectWithLampReady());
    window->CheckItem(id::ExposureTimer, false);
    // Without the timer, Open sends OPN instead of RUN and lights no exposure LED.
    ClickAndRun(id::OpenShutter);
    EXPECT_EQ(Heard(), Commands{"OPN"});
    EXPECT_EQ(Led(id::ExposureLed), "grey");
    ClickAndRun(id::CloseShutter);
    Heard();

    window->CheckItem(id::ExposureTimer, true);
    // An empty iris text counts as 0%, so Open is refused with a box, nothing is sent, and Open
    // stays usable.
    window->state().lastIrisText.clear();
    ClickAndRun(id::OpenShutter);
    EXPECT_TRUE(Heard().empty());
    EXPECT_EQ(boxes.texts(),
              std::vector<std::string>{"Intensity Level is 0%, the shutter will not open"});
    EXPECT_TRUE(Enabled(id::OpenShutter));
}

// The unit runs the values it has, not those the window shows: while a
// field the exposure runs by shows anything else, Open sends nothing and
// says which field and what to do. The field keeps what was typed.
TEST_F(ExposureTest, OpenRefusesWhileAFieldItRunsByShowsAValueTheUnitLacks) {
    ASSERT_TRUE(ConnectWithLampReady());
    struct Case {
        int field;
        int get;
        const char* typed;
        bool enter;
        panel::EditState state;
        const char* told;
    };
    // Each case gives the field, its Get button, the text typed, whether Enter follows, the edit
    // state expected afterwards and the one box expected. The cases cover: typed without Enter;
    // out of range (1000 above 999.9, 0 below 1), so rejected; accepted by Enter but not yet Set;
    // and empty.
    const Case cases[] = {
        {id::ExposureTime, id::GetExposure, "10", false, panel::EditEdited,
         "The exposure time shows 10.0 s, which the unit does not have yet. Press Enter and "
         "then Set to send it, or Get to show the unit's value."},
        {id::ExposureTime, id::GetExposure, "1000", true, panel::EditRejected,
         "The exposure time shows 0.2~999.9: the value typed there is outside that range and "
         "was not sent. Type a value within it, press Enter and then Set to send it, or press "
         "Get to show the unit's value."},
        {id::IrisLevel, id::GetIris, "70", true, panel::EditEdited,
         "The iris level shows 70%, which the unit does not have yet. Press Enter and then Set "
         "to send it, or Get to show the unit's value."},
        {id::IrisLevel, id::GetIris, "0", true, panel::EditRejected,
         "The iris level shows 1~100: the value typed there is outside that range and was not "
         "sent. Type a value within it, press Enter and then Set to send it, or press Get to "
         "show the unit's value."},
        {id::IrisLevel, id::GetIris, "", false, panel::EditEdited,
         "The iris level shows nothing, which the unit cannot take. Type a value, press Enter "
         "and then Set to send it, or press Get to show the unit's value."},
    };
    auto editState = [this](int field) {
        return field == id::IrisLevel ? window->state().irisEditState
                                      : window->state().exposureEditState;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.field) + " \"" + c.typed + "\"");
        boxes.Clear();
        Type(c.field, c.typed);
        if (*c.typed == '\0') {
            // keyClicks of an empty string types nothing, so Backspace clears the text Type
            // selected.
            QTest::keyClick(window->Item(c.field), Qt::Key_Backspace);  // cleared
        }
        if (c.enter) {
            PressEnter(c.field);
        }
        // The text and the Set button's state are taken before Open, so the checks below show Open
        // changed neither.
        const std::string shown = Text(c.field);
        const int set = c.field == id::IrisLevel ? id::SetIris : id::SetExposure;
        const bool setUsable = Enabled(set);
        ClickAndRun(id::OpenShutter);
        EXPECT_TRUE(Heard().empty());
        ASSERT_EQ(boxes.texts(), std::vector<std::string>{c.told});
        EXPECT_EQ(boxes.calls()[0].caption, "Warning");
        EXPECT_EQ(Text(c.field), shown);
        EXPECT_EQ(editState(c.field), c.state);
        // The box says "press Set": a Set the Enter check gave stays usable.
        EXPECT_EQ(Enabled(set), setUsable);
        EXPECT_TRUE(Enabled(id::OpenShutter));
        EXPECT_FALSE(window->state().timedExposureActive);
        // Get puts the unit's value back and resets the field before the next case; Heard drops
        // the read it sent.
        ClickAndRun(c.get);
        Heard();
    }
    // Both at once: one box tells both, top to bottom.
    boxes.Clear();
    // Both fields edited: the box starts with the iris text, and the exposure text follows after a
    // blank line.
    Type(id::IrisLevel, "70");
    Type(id::ExposureTime, "10");
    ClickAndRun(id::OpenShutter);
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_EQ(boxes.calls()[0].text.find("The iris level shows 70%"), 0u);
    EXPECT_NE(boxes.calls()[0].text.find("\n\nThe exposure time shows 10.0 s"), std::string::npos);
    EXPECT_TRUE(Heard().empty());
}

TEST_F(ExposureTest, OnceSentTheTypedExposureIsTheOneThatRuns) {
    ASSERT_TRUE(ConnectWithLampReady());
    Type(id::ExposureTime, "10");
    // An open-ended exposure does not run by the exposure time.
    window->CheckItem(id::ExposureTimer, false);
    // The typed 10 is not sent, yet an open-ended Open goes through as OPN. With the timer back
    // on, Open refuses and the field keeps "10".
    ClickAndRun(id::OpenShutter);
    EXPECT_EQ(Heard(), Commands{"OPN"});
    ClickAndRun(id::CloseShutter);
    Heard();
    window->CheckItem(id::ExposureTimer, true);
    ClickAndRun(id::OpenShutter);
    EXPECT_TRUE(Heard().empty());
    EXPECT_EQ(Text(id::ExposureTime), "10");

    boxes.Clear();
    Type(id::ExposureTime, "10");
    PressEnter(id::ExposureTime);
    ClickAndRun(id::SetExposure);
    ClickAndRun(id::OpenShutter);
    // Enter then Set sends STM100 (10.0 s in tenths) and reads it back with GTM; only then does
    // RUN go. The field shows the unit's "10.0" and the countdown starts from 100 tenths.
    EXPECT_EQ(Heard(), (Commands{"STM100", "GTM", "RUN"}));
    EXPECT_TRUE(boxes.calls().empty()) << Boxes();
    EXPECT_EQ(Text(id::ExposureTime), "10.0");
    EXPECT_EQ(window->state().countdownStartTenths, 100);
}

// A field the operator cannot use (greyed, with its Get and Set) cannot
// hold Open back: the unit does not run by it.
TEST_F(ExposureTest, AFieldTheUnitDoesNotRunByDoesNotStopOpen) {
    ASSERT_TRUE(ConnectWithLampReady());
    Type(id::IrisLevel, "70");
    // Once the unit reports itself calibrated, a poll greys the iris field. Its edit state stays
    // Edited, but Open still sends RUN.
    unit->SetCalibrated(true);
    Poll();
    ASSERT_FALSE(Enabled(id::IrisLevel));
    ASSERT_EQ(window->state().irisEditState, panel::EditEdited);
    Heard();
    ClickAndRun(id::OpenShutter);
    EXPECT_EQ(Heard(), Commands{"RUN"});
}

TEST_F(PanelTest, OpenRefusesASetPointTypedAndNotSent) {
    ASSERT_TRUE(ConnectWithLampReady());
    // The typed 3 is shown in the box as 3.00 W/cm². Get sends GIR and clears the edit, after
    // which Open sends RUN.
    Type(id::Setpoint, "3");
    ClickAndRun(id::OpenShutter);
    EXPECT_TRUE(Heard().empty());
    EXPECT_EQ(boxes.texts(),
              std::vector<std::string>{
                  "The irradiance set point shows 3.00 W/cm\u00b2, which the unit does not have "
                  "yet. Press Enter and then Set to send it, or Get to show the unit's value."});
    EXPECT_EQ(Text(id::Setpoint), "3");
    EXPECT_EQ(window->state().setpointEditState, panel::EditEdited);

    boxes.Clear();
    ClickAndRun(id::GetSetpoint);
    ClickAndRun(id::OpenShutter);
    EXPECT_EQ(Heard(), (Commands{"GIR", "RUN"}));
    EXPECT_TRUE(boxes.calls().empty()) << Boxes();
}

TEST_F(ExposureTest, LampOffAsksFirstAndSilentIgnitionIsNoFailure) {
    ASSERT_TRUE(ConnectWithLampReady());
    // The next question is answered No: nothing is sent and Lamp Off stays usable. The following
    // click takes the recorder's other answer and sends TOF.
    boxes.Script(ui::IdNo);
    ClickAndRun(id::LampOff);
    EXPECT_TRUE(Heard().empty());
    EXPECT_TRUE(Enabled(id::LampOff));
    ClickAndRun(id::LampOff);  // answered Yes
    EXPECT_EQ(Heard(), Commands{"TOF"});
    EXPECT_TRUE(Enabled(id::LampOn));
    EXPECT_FALSE(Enabled(id::IrisLevel));

    boxes.Clear();
    // The lamp-on command goes unanswered. The window tells the operator to wait for warm-up and
    // stays connected.
    unit->SetTonSilent(true);
    ClickAndRun(id::LampOn);
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{
                                 "Settings will be available when lamp has finished warming up!"});
    EXPECT_TRUE(window->state().connected);
}

TEST_F(PanelTest, LampWordGivesHoursAndType) {
    ASSERT_TRUE(ConnectToUnit());
    // Each forced reply replaces one answer. The fields show what the window makes of each word,
    // as the expected strings give it.
    unit->ForceReplies("116", 1);
    ClickAndRun(id::GetLampType);
    EXPECT_EQ(Text(id::LampType), "Surface Curing");
    unit->ForceReplies("16500", 1);
    // Get Lamp Hours is enabled directly so that its click goes through.
    window->EnableItem(id::GetLampHours, true);
    ClickAndRun(id::GetLampHours);
    EXPECT_EQ(Text(id::LampHours), "116");
}

}  // namespace
}  // namespace haldra::testing
