#include <chrono>

#include "link/commands.h"
#include "rampline_fixture.h"

namespace haldra::testing {
namespace {

// Runs take real time: the simulated shutter opens and closes on the clock.
class RunTest : public RamplineTest {
  protected:
    // A profile of short steps in a fresh window.
    void OpenWithProfile(const std::vector<std::array<std::string, 3>>& rows,
                         const std::string& cycles) {
        OpenRampline();
        Unlock();
        FillTable(rows, cycles);
        files.Script(std::nullopt);
        ClickRampline(rid::Save);
        ASSERT_TRUE(CellEnabled(rid::Start)) << Boxes();
        Heard();
        boxes.Clear();
    }
};

TEST_F(RunTest, TwoStepsTimesTwoCyclesRunToTheEnd) {
    OpenWithProfile({{"0.5", "0.5", "2.0"}, {"0.5", "0.5", "3.0"}}, "2");
    RunFromStart();
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Rampline is completed!"});
    const auto heard = WithoutPolls(Heard());
    const std::string unlock = *link::cmd::Unlock(sim::UnitSettings{}.unlockCode);
    // This unit's firmware holds profiles of its own: it is cleared first.
    const std::vector<std::string> expected = {unlock,    "SCD00",   "SIR2.00", "STM5",    "RUN",
                                               "SIR3.00", "STM5",    "RUN",     "SIR2.00", "STM5",
                                               "RUN",     "SIR3.00", "STM5",    "RUN"};
    EXPECT_EQ(heard, expected);
    EXPECT_EQ(Cell(rid::CyclesLeft), "0");
    for (int row = 0; row < 2; ++row) {
        EXPECT_EQ(StepLed(row), "grey");
    }
    EXPECT_TRUE(CellEnabled(rid::Start));
    EXPECT_FALSE(CellEnabled(rid::Continue));
    EXPECT_FALSE(CellEnabled(rid::Stop));
    EXPECT_FALSE(rampline->IsTimerRunning(profiles::kGraphTimer));

    // The graph drew one curve at the steps' heights, its corners only.
    const auto points = rampline->graph()->KeptPoints();
    ASSERT_FALSE(points.empty());
    EXPECT_LT(points.size(), 40u);
    EXPECT_GT(rampline->graph()->AddedPoints(), static_cast<long long>(points.size()));
    bool sawStep2 = false;
    for (const auto& [time, height] : points) {
        sawStep2 = sawStep2 || height == 3.0;
    }
    EXPECT_TRUE(sawStep2);
}

TEST_F(RunTest, StopInAnExposureThenContinueWithTheTimeLeft) {
    OpenWithProfile({{"2.0", "0.5", "2.0"}}, "1");
    ClickDuringRun(rid::Stop, 900);
    RunFromStart();
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Rampline is terminated!"});
    EXPECT_EQ(Starting(Heard(), "CLS").size(), 1u);
    EXPECT_EQ(StepLed(0), "red, lit");  // the lamps keep their state after a stop
    EXPECT_TRUE(CellEnabled(rid::Continue));

    boxes.Clear();
    ClickRampline(rid::Continue);
    AwaitRunEnd();
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Rampline is completed!"});
    const auto resumed = Starting(Heard(), "STM");
    ASSERT_EQ(resumed.size(), 1u);
    const int tenthsLeft = std::stoi(resumed[0].substr(3));
    // About 1.1 s of the 2.0 s; the machine's load moves the click a little.
    EXPECT_GE(tenthsLeft, 2);
    EXPECT_LE(tenthsLeft, 18);
    EXPECT_EQ(Cell(rid::CyclesLeft), "0");
}

TEST_F(RunTest, AShutterThatOpensTooLateFailsTheStep) {
    OpenWithProfile({{"0.5", "0.5", "2.0"}}, "1");
    unit->SetShutterDelayMs(1600);
    RunFromStart();
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Rampline Error has occurred!"});
}

TEST_F(RunTest, IntensityAnsweredExpIsSentAgainEvery100Ms) {
    OpenWithProfile({{"0.5", "0.5", "2.0"}}, "1");
    unit->SetIntensityExp(7);
    const auto start = std::chrono::steady_clock::now();
    RunFromStart();
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Rampline is completed!"});
    EXPECT_EQ(Starting(Heard(), "SIR").size(), 8u);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(700));
}

TEST_F(RunTest, RunRefusedByTheUnitLeavesTheCycleUncounted) {
    OpenWithProfile({{"0.5", "0.5", "2.0"}}, "3");
    unit->SetRunErr(true);
    RunFromStart();
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Rampline Error has occurred!"});
    EXPECT_EQ(Cell(rid::CyclesLeft), "3");
    EXPECT_EQ(StepLed(0), "grey");
}

TEST_F(RunTest, AUnitErrorMidRunIsReportedClearedAndEndsTheRun) {
    OpenWithProfile({{"2.0", "0.5", "2.0"}, {"0.5", "0.5", "3.0"}}, "1");
    unit->RaiseStatusBitsAfterRun(link::cmd::status::Alarm | link::cmd::status::LampOn, 300);
    RunFromStart();
    const auto texts = boxes.texts();
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts.front(), "Bulb error-please check lamp");
    EXPECT_EQ(texts.back(), "Rampline Error has occurred!");
    const auto heard = WithoutPolls(Heard());
    const auto clear = std::find(heard.begin(), heard.end(), "CLR");
    ASSERT_NE(clear, heard.end());
    EXPECT_NE(std::find(clear, heard.end(), "CLS"), heard.end());
    EXPECT_TRUE(Starting(heard, "SIR3").empty());  // step 2 never ran
    EXPECT_EQ(Starting(heard, "RUN").size(), 1u);
}

}  // namespace
}  // namespace haldra::testing
