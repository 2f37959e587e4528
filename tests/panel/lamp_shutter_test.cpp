#include "panel_fixture.h"

namespace haldra::testing {
namespace {

using Commands = std::vector<std::string>;

class ExposureTest : public PanelTest {
  protected:
    sim::SimulatorConfig SimulatorSetup() override {
        auto config = PanelTest::SimulatorSetup();
        config.unit.calibrated = false;  // driven by iris level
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

    clock.ShiftWallClock(3'600'000);  // the wall clock is set an hour on
    clock.Advance(1050);
    window->FireTimer(panel::kCountdownTimer);
    EXPECT_EQ(Text(id::ExposureTime), "11.5");
    clock.Advance(5000);  // late ticks do not stretch the exposure
    window->FireTimer(panel::kCountdownTimer);
    EXPECT_EQ(Text(id::ExposureTime), "6.5");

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
    window->state().pendingValue = 1.0f;
    window->state().pendingAction = panel::PowerSetpointUp;
    window->state().actionQueued = true;
    Idle();
    expectLocked("a set point sent");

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
    EXPECT_EQ(Heard(), (Commands{"RUN", "CLS"}));
    EXPECT_EQ(Text(id::ExposureTime), "12.5");
    EXPECT_EQ(Led(id::ExposureLed), "grey");
    EXPECT_FALSE(window->IsTimerRunning(panel::kCountdownTimer));
    EXPECT_TRUE(Enabled(id::OpenShutter));
}

TEST_F(ExposureTest, LostConnectionStopsTheCountdown) {
    ASSERT_TRUE(ConnectWithLampReady());
    ClickAndRun(id::OpenShutter);
    unit->SetSilent(true);
    Poll();
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"No response from unit"});
    EXPECT_FALSE(window->IsTimerRunning(panel::kCountdownTimer));
    EXPECT_FALSE(Enabled(id::OpenShutter));
    EXPECT_FALSE(Enabled(id::IrisLevel));
    EXPECT_EQ(Text(id::ExposureTime), "12.5");
}

TEST_F(ExposureTest, OpenWithoutTimerOrWithoutIrisLevel) {
    ASSERT_TRUE(ConnectWithLampReady());
    window->CheckItem(id::ExposureTimer, false);
    ClickAndRun(id::OpenShutter);
    EXPECT_EQ(Heard(), Commands{"OPN"});
    EXPECT_EQ(Led(id::ExposureLed), "grey");
    ClickAndRun(id::CloseShutter);
    Heard();

    window->CheckItem(id::ExposureTimer, true);
    window->state().lastIrisText.clear();
    ClickAndRun(id::OpenShutter);
    EXPECT_TRUE(Heard().empty());
    EXPECT_EQ(boxes.texts(),
              std::vector<std::string>{"Intensity Level is 0%, the shutter will not open"});
    EXPECT_TRUE(Enabled(id::OpenShutter));
}

TEST_F(ExposureTest, LampOffAsksFirstAndSilentIgnitionIsNoFailure) {
    ASSERT_TRUE(ConnectWithLampReady());
    boxes.Script(ui::IdNo);
    ClickAndRun(id::LampOff);
    EXPECT_TRUE(Heard().empty());
    EXPECT_TRUE(Enabled(id::LampOff));
    ClickAndRun(id::LampOff);  // answered Yes
    EXPECT_EQ(Heard(), Commands{"TOF"});
    EXPECT_TRUE(Enabled(id::LampOn));
    EXPECT_FALSE(Enabled(id::IrisLevel));

    boxes.Clear();
    unit->SetTonSilent(true);
    ClickAndRun(id::LampOn);
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{
                                 "Settings will be available when lamp has finished warming up!"});
    EXPECT_TRUE(window->state().connected);
}

TEST_F(PanelTest, LampWordGivesHoursAndType) {
    ASSERT_TRUE(ConnectToUnit());
    unit->ForceReplies("116", 1);
    ClickAndRun(id::GetLampType);
    EXPECT_EQ(Text(id::LampType), "Surface Curing");
    unit->ForceReplies("16500", 1);
    window->EnableItem(id::GetLampHours, true);
    ClickAndRun(id::GetLampHours);
    EXPECT_EQ(Text(id::LampHours), "116");
}

}  // namespace
}  // namespace haldra::testing
