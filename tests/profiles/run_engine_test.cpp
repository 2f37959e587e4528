// The run engine on a manual clock against an in-process unit: every path
// of Stop, Continue and a failing unit, in milliseconds.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "link/commands.h"
#include "profiles/run_engine.h"

namespace haldra::profiles {
namespace {

namespace status = link::cmd::status;

constexpr int kTickMs = 20;

// A unit whose shutter opens on "RUN" (after a delay) and closes by itself
// after its "STM" time, or on "CLS".
class UnitDouble final : public RunUnit {
  public:
    explicit UnitDouble(const ManualClock& clock) : clock_(clock) {}

    link::ExchangeStatus SetIntensity(IntensityMode mode, std::int32_t intensity) override {
        heard.push_back(mode == IntensityLevel ? link::cmd::SetIrisLevel(intensity)
                                               : link::cmd::SetIrradianceSetpoint(
                                                     field::IntensityValue(mode, intensity)));
        return Scripted(intensityReplies);
    }
    link::ExchangeStatus SetExposureTime(std::int32_t tenths) override {
        heard.push_back(link::cmd::SetExposureTime(tenths));
        const auto reply = Scripted(exposureReplies);
        if (reply == link::StatusReceived) {
            setTenths_ = tenths;
        }
        return reply;
    }
    link::ExchangeStatus Run() override {
        heard.push_back("RUN");
        if (runReply == link::StatusReceived) {
            runAt_ = Now();
            openAt_ = runAt_ + shutterDelayMs;
            closeAt_ = stuckOpen ? INT64_MAX : openAt_ + 100LL * setTenths_;
        }
        return runReply;
    }
    link::ExchangeStatus Status(int& word) override {
        heard.push_back("GUS");
        if (silent) {
            return link::StatusNoResponse;
        }
        word = status::LampOn | status::LampWarm | status::Calibrated;
        if (ShutterOpen()) {
            word |= status::ShutterOpen;
        }
        if (faultAfterRunMs >= 0 && runAt_ >= 0 && Now() >= runAt_ + faultAfterRunMs) {
            word = faultWord | (ShutterOpen() ? status::ShutterOpen : 0);
        }
        return link::StatusData;
    }
    link::ExchangeStatus CloseShutter() override {
        heard.push_back("CLS");
        closeAt_ = std::min(closeAt_, Now());
        return silent ? link::StatusNoResponse : link::StatusReceived;
    }
    link::ExchangeStatus ClearAlarm() override {
        heard.push_back("CLR");
        return clearUnanswered ? link::StatusNoResponse : link::StatusReceived;
    }

    bool ShutterOpen() const { return Now() >= openAt_ && Now() < closeAt_; }

    // Commands heard, without the status polls.
    std::vector<std::string> Commands() const {
        std::vector<std::string> commands;
        std::copy_if(heard.begin(), heard.end(), std::back_inserter(commands),
                     [](const std::string& c) { return c != "GUS"; });
        return commands;
    }

    std::vector<std::string> heard;
    std::deque<link::ExchangeStatus> intensityReplies;
    std::deque<link::ExchangeStatus> exposureReplies;
    link::ExchangeStatus runReply = link::StatusReceived;
    int shutterDelayMs = 0;
    bool stuckOpen = false;
    bool silent = false;
    bool clearUnanswered = false;
    int faultAfterRunMs = -1;
    int faultWord = 0;
    std::vector<std::int64_t> intensitySentAt;

  private:
    std::int64_t Now() const { return clock_.MillisSinceStart(); }
    static link::ExchangeStatus Scripted(std::deque<link::ExchangeStatus>& replies) {
        if (replies.empty()) {
            return link::StatusReceived;
        }
        const auto reply = replies.front();
        replies.pop_front();
        return reply;
    }

    const ManualClock& clock_;
    std::int32_t setTenths_ = 0;
    std::int64_t runAt_ = -1;
    std::int64_t openAt_ = INT64_MAX;
    std::int64_t closeAt_ = INT64_MAX;
};

class RecordingGraph final : public RunGraph {
  public:
    void Clear() override { points.clear(); }
    void SetAxisCaptions(const std::string&, const std::string&) override {}
    void SetRanges(double x, double y) override {
        xMax = x;
        yMax = y;
    }
    void AddPoint(double x, double y) override { points.emplace_back(x, y); }

    double xMax = 0, yMax = 0;
    std::vector<std::pair<double, double>> points;
};

class RunEngineTest : public ::testing::Test, protected RunObserver {
  protected:
    void ShowStepLamp(int row, StepLamp lamp) override {
        lamps[static_cast<std::size_t>(row)] = lamp;
    }
    void ShowCyclesLeft(std::int32_t cycles) override { cyclesShown.push_back(cycles); }
    void ShowMessage(const RunMessage& message) override {
        messages.push_back(message.text);
        heardAtMessage.push_back(unit.heard.size());
    }
    void RunEnded(RunOutcome outcome, bool noResponse) override {
        ended = true;
        endedWith = outcome;
        endedUnanswered = noResponse;
    }

    static Profile Steps(std::vector<ProfileStep> steps, int cycles) {
        return Profile{IntensityLevel, std::move(steps), cycles};
    }
    void Start(const Profile& profile) {
        ended = false;
        started = profile;
        engine.Start(profile, 10.0);
    }
    // Continues with the profile as started, or as edited since.
    void Continue(std::optional<Profile> edited = std::nullopt) {
        ended = false;
        messages.clear();
        unit.heard.clear();
        engine.Continue(edited.value_or(started), 10.0);
    }
    // Ticks as the graph timer does until the run ends or ms have passed.
    void RunFor(int ms) {
        for (int passed = 0; passed < ms && engine.running(); passed += kTickMs) {
            clock.Advance(kTickMs);
            engine.Tick();
        }
    }
    void RunToEnd() {
        RunFor(600'000);
        ASSERT_FALSE(engine.running());
    }
    // Ticks until the unit has heard command (counting from the start).
    void RunUntilHeard(const std::string& command, int occurrence = 1) {
        while (engine.running() &&
               std::count(unit.heard.begin(), unit.heard.end(), command) < occurrence) {
            clock.Advance(kTickMs);
            engine.Tick();
        }
    }
    // The shutter has been seen open and the exposure is ms old.
    void RunIntoExposure(int occurrence, int ms) {
        RunUntilHeard("RUN", occurrence);
        while (engine.running() && !unit.ShutterOpen()) {
            clock.Advance(kTickMs);
            engine.Tick();
        }
        RunFor(ms);
    }
    std::size_t Count(const std::string& command) const {
        return static_cast<std::size_t>(std::count(unit.heard.begin(), unit.heard.end(), command));
    }

    ManualClock clock;
    UnitDouble unit{clock};
    RecordingGraph graph;
    RunGraphDrawing drawing{graph};
    RunEngine engine{unit, *this, drawing, clock};

    std::array<StepLamp, kMaxSteps> lamps{};
    std::vector<std::int32_t> cyclesShown;
    std::vector<std::string> messages;
    std::vector<std::size_t> heardAtMessage;
    bool ended = false;
    Profile started;
    RunOutcome endedWith = RunCompleted;
    bool endedUnanswered = false;
};

TEST_F(RunEngineTest, EveryStepOfEveryCycleSetsUpRunsAndEnds) {
    Start(Steps({{5, 5, 20}, {23, 2, 30}}, 3));
    RunToEnd();
    const std::vector<std::string> cycle = {"SIL20", "STM5", "RUN", "SIL30", "STM23", "RUN"};
    std::vector<std::string> expected;
    for (int c = 0; c < 3; ++c) {
        expected.insert(expected.end(), cycle.begin(), cycle.end());
    }
    EXPECT_EQ(unit.Commands(), expected);
    EXPECT_EQ(messages, std::vector<std::string>{"Rampline is completed!"});
    EXPECT_EQ(cyclesShown, (std::vector<std::int32_t>{2, 1, 0}));
    EXPECT_EQ(endedWith, RunCompleted);
    EXPECT_FALSE(engine.canContinue());
    for (const StepLamp lamp : lamps) {
        EXPECT_EQ(lamp, StepLamp::Off);
    }
    // Polls keep their spacing: never two in one 20 ms tick.
    EXPECT_LE(Count("GUS"), clock.MillisSinceStart() / kTickMs);
}

TEST_F(RunEngineTest, LampsFollowTheRunningStep) {
    Start(Steps({{10, 10, 20}, {10, 10, 30}}, 1));
    RunIntoExposure(1, 100);
    EXPECT_EQ(lamps[0], StepLamp::Exposure);
    RunIntoExposure(2, 100);
    EXPECT_EQ(lamps[0], StepLamp::Off);
    EXPECT_EQ(lamps[1], StepLamp::Exposure);
    RunFor(1000);
    EXPECT_EQ(lamps[1], StepLamp::Dwell);
}

struct StopCase {
    const char* name;
    int shutterDelayMs;
    // When Stop comes: the nth "RUN" heard, then ms into the exposure (or
    // before the shutter opened when the delay is longer).
    int atRun;
    int msAfter;
    bool inDwell;
    std::vector<std::string> afterContinue;  // commands, without polls
    StepLamp lampAfterStop;
};

// The case's name is in the test's name already; the list of tests shows no bytes.
void PrintTo(const StopCase& c, std::ostream* out) {
    *out << c.name;
}

class StopContinueTest : public RunEngineTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopContinueTest, StopClosesTheShutterAndContinueResumesWhereItStopped) {
    const StopCase& c = GetParam();
    unit.shutterDelayMs = c.shutterDelayMs;
    // Three steps of 2.0 s exposure and 1.0 s dwell, two cycles.
    Start(Steps({{20, 10, 10}, {20, 10, 20}, {20, 10, 30}}, 2));
    if (c.shutterDelayMs > 0) {
        RunUntilHeard("RUN", c.atRun);
        RunFor(c.msAfter);
    } else {
        RunIntoExposure(c.atRun, c.inDwell ? 2000 + c.msAfter : c.msAfter);
    }
    engine.Stop();
    EXPECT_EQ(unit.heard.back(), "CLS");
    EXPECT_EQ(messages, std::vector<std::string>{"Rampline is terminated!"});
    EXPECT_EQ(endedWith, RunTerminated);
    EXPECT_TRUE(engine.canContinue());
    EXPECT_EQ(lamps[static_cast<std::size_t>((c.atRun - 1) % 3)], c.lampAfterStop);

    Continue();
    RunToEnd();
    EXPECT_EQ(unit.Commands(), c.afterContinue);
    EXPECT_EQ(messages, std::vector<std::string>{"Rampline is completed!"});
}

const std::vector<std::string> kWholeCycle = {"SIL10", "STM20", "RUN",   "SIL20", "STM20",
                                              "RUN",   "SIL30", "STM20", "RUN"};
std::vector<std::string> Then(std::vector<std::string> first,
                              const std::vector<std::string>& rest) {
    first.insert(first.end(), rest.begin(), rest.end());
    return first;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StopContinueTest,
    ::testing::Values(
        // 0.9 s of step 2's 2.0 s exposure passed: 1.1 s are left.
        StopCase{"InAnExposure", 0, 2, 900, false,
                 Then({"SIL20", "STM11", "RUN", "SIL30", "STM20", "RUN"}, kWholeCycle),
                 StepLamp::StoppedInExposure},
        // The last 0.2 s: the unit takes nothing shorter.
        StopCase{"InTheLastTenthsOfAnExposure", 0, 2, 1900, false,
                 Then({"SIL20", "STM2", "RUN", "SIL30", "STM20", "RUN"}, kWholeCycle),
                 StepLamp::StoppedInExposure},
        // Waiting for the shutter is no exposure: the whole time again.
        StopCase{"BeforeTheShutterWasSeenOpen", 900, 2, 600, false,
                 Then({"SIL20", "STM20", "RUN", "SIL30", "STM20", "RUN"}, kWholeCycle),
                 StepLamp::StoppedInExposure},
        StopCase{"InADwell", 0, 2, 500, true, Then({"SIL30", "STM20", "RUN"}, kWholeCycle),
                 StepLamp::StoppedInDwell},
        // The last step's dwell: that cycle ends at once, the next runs whole.
        StopCase{"InTheLastDwell", 0, 3, 500, true, kWholeCycle, StepLamp::StoppedInDwell}),
    [](const auto& param) { return param.param.name; });

TEST_F(RunEngineTest, StopWhileAStepIsSetUpSendsNoRunAndContinueRunsTheStepWhole) {
    // The unit is busy: "SIL" is answered "EXP" and sent again 100 ms later.
    unit.intensityReplies = {link::StatusExp, link::StatusExp};
    Start(Steps({{20, 10, 10}, {20, 10, 20}}, 2));
    RunUntilHeard("SIL10", 2);
    engine.Stop();
    EXPECT_EQ(Count("RUN"), 0u);
    EXPECT_EQ(Count("CLS"), 0u);  // nothing was started
    EXPECT_EQ(messages, std::vector<std::string>{"Rampline is terminated!"});
    for (const StepLamp lamp : lamps) {
        EXPECT_EQ(lamp, StepLamp::Off);
    }
    Continue();
    RunToEnd();
    // Step 1 whole, then the rest: two cycles in all, counted once each.
    EXPECT_EQ(unit.Commands(),
              (std::vector<std::string>{"SIL10", "STM20", "RUN", "SIL20", "STM20", "RUN", "SIL10",
                                        "STM20", "RUN", "SIL20", "STM20", "RUN"}));
    EXPECT_EQ(cyclesShown.back(), 0);
}

TEST_F(RunEngineTest, AShutterThatOpensLateIsPolledThroughoutItsExposure) {
    unit.shutterDelayMs = 1200;
    Start(Steps({{10, 5, 20}}, 1));
    RunIntoExposure(1, 0);
    const std::size_t before = Count("GUS");
    RunFor(500);
    // Polls 25 ms apart at the least, on 20 ms ticks: one every other
    // tick, so that a fault during the exposure is seen in it.
    EXPECT_GE(Count("GUS") - before, 12u);
}

TEST_F(RunEngineTest, BusyUnitIsAskedAgainEvery100MsUpToEightSends) {
    unit.intensityReplies = std::deque<link::ExchangeStatus>(7, link::StatusExp);
    Start(Steps({{5, 5, 20}}, 1));
    RunUntilHeard("STM5");
    EXPECT_EQ(Count("SIL20"), 8u);
    EXPECT_GE(clock.MillisSinceStart(), 700);
    RunToEnd();
    EXPECT_EQ(messages, std::vector<std::string>{"Rampline is completed!"});
}

struct FaultCase {
    const char* name;
    std::function<void(UnitDouble&)> arrange;
    std::vector<std::string> messages;
    bool closesShutter;       // a "CLS" went out before the first message
    int runs;                 // "RUN"s heard: remaining steps may still run
    std::int32_t cyclesLeft;  // shown at the end, of 2
};

// The case's name is in the test's name already; the list of tests shows no bytes.
void PrintTo(const FaultCase& c, std::ostream* out) {
    *out << c.name;
}

class FaultTest : public RunEngineTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultTest, AFailingUnitEndsTheRunWithTheShutterClosedFirst) {
    const FaultCase& c = GetParam();
    c.arrange(unit);
    Start(Steps({{5, 2, 20}, {5, 2, 30}}, 2));
    RunToEnd();
    EXPECT_EQ(messages, c.messages);
    EXPECT_EQ(endedWith, RunFailed);
    EXPECT_FALSE(engine.canContinue());
    EXPECT_EQ(Count("RUN"), static_cast<std::size_t>(c.runs));
    EXPECT_EQ(cyclesShown.back(), c.cyclesLeft);
    if (c.closesShutter) {
        const auto heardBefore = unit.heard.begin() + static_cast<long>(heardAtMessage.front());
        EXPECT_NE(std::find(unit.heard.begin(), heardBefore, "CLS"), heardBefore);
    }
    EXPECT_FALSE(unit.ShutterOpen());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FaultTest,
    ::testing::Values(
        // Opens 1.6 s after "RUN" of a 0.5 s exposure: past the 1 s limit.
        // The shutter is closed; the cycle's other step still runs.
        FaultCase{"ShutterOpensTooLate",
                  [](UnitDouble& u) { u.shutterDelayMs = 1600; },
                  {"Rampline Error has occurred!"},
                  true,
                  2,
                  1},
        FaultCase{"ShutterNeverCloses",
                  [](UnitDouble& u) { u.stuckOpen = true; },
                  {"Rampline Error has occurred!"},
                  true,
                  2,
                  1},
        FaultCase{"RunRefused",
                  [](UnitDouble& u) { u.runReply = link::StatusErr; },
                  {"Rampline Error has occurred!"},
                  false,
                  1,
                  2},
        FaultCase{
            "ExposureTimeRefused",
            [](UnitDouble& u) { u.exposureReplies = {link::StatusInvalid}; },
            {"Value is outside allowable range!(0.5s~999.9s)", "Rampline Error has occurred!"},
            false,
            0,
            2},
        FaultCase{"NotCalibrated",
                  [](UnitDouble& u) { u.intensityReplies = {link::StatusNeedCal}; },
                  {"Please Calibrate the unit!", "Rampline Error has occurred!"},
                  false,
                  0,
                  2},
        // Alarm with the lamp out 0.2 s into the first exposure: "CLR" and
        // "CLS" go out before the operator reads anything; the final poll
        // tells it once more.
        FaultCase{"LampOutMidExposure",
                  [](UnitDouble& u) {
                      u.faultAfterRunMs = 200;
                      u.faultWord = status::Alarm;
                  },
                  {"Bulb error-please check lamp", "Bulb error-please check lamp",
                   "Rampline Error has occurred!"},
                  true,
                  1,
                  1}),
    [](const auto& param) { return param.param.name; });

TEST_F(RunEngineTest, AUnitErrorClearsTheAlarmAndClosesTheShutterBeforeTelling) {
    unit.faultAfterRunMs = 200;
    unit.faultWord = status::Alarm | status::LampOn | status::HomingError;
    Start(Steps({{20, 5, 20}}, 1));
    RunToEnd();
    const std::vector<std::string> firstWords(
        unit.heard.begin(), unit.heard.begin() + static_cast<long>(heardAtMessage.front()));
    const auto commands = std::vector<std::string>(firstWords.end() - 2, firstWords.end());
    EXPECT_EQ(commands, (std::vector<std::string>{"CLR", "CLS"}));
    EXPECT_EQ(messages.front(), "Shutter homing error has occurred. The Lamp will be turned off");
}

TEST_F(RunEngineTest, AnUnansweredPollEndsTheRunAsNoResponse) {
    Start(Steps({{20, 5, 20}, {20, 5, 30}}, 2));
    RunIntoExposure(1, 200);
    unit.silent = true;
    RunToEnd();
    EXPECT_TRUE(endedUnanswered);
    EXPECT_EQ(endedWith, RunFailed);
    EXPECT_EQ(Count("RUN"), 1u);
    // The shutter is still asked to close, and the operator learns that
    // nobody knows whether it did.
    EXPECT_EQ(Count("CLS"), 1u);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_NE(messages.front().find("shutter may still be open"), std::string::npos);
    EXPECT_EQ(messages.back(), "Rampline Error has occurred!");
}

TEST_F(RunEngineTest, AnUnansweredClearStillClosesTheShutterBeforeTelling) {
    // Alarm and exposure fault 0.6 s into a 20 s exposure; "CLR" is lost.
    unit.faultAfterRunMs = 600;
    unit.faultWord = status::Alarm | status::LampOn | status::ExposureFault;
    unit.clearUnanswered = true;
    Start(Steps({{200, 5, 20}}, 1));
    RunToEnd();
    const std::vector<std::string> beforeTelling(
        unit.heard.begin(), unit.heard.begin() + static_cast<long>(heardAtMessage.front()));
    EXPECT_EQ(std::vector<std::string>(beforeTelling.end() - 2, beforeTelling.end()),
              (std::vector<std::string>{"CLR", "CLS"}));
    EXPECT_FALSE(unit.ShutterOpen());
    EXPECT_EQ(endedWith, RunFailed);
    EXPECT_TRUE(endedUnanswered);
}

TEST_F(RunEngineTest, AShutterSeenOpenBeforeARunCountsForNoStepAfterIt) {
    // Stopped with the shutter open; on Continue the unit takes "RUN" and
    // never opens again: the step is no exposure.
    Start(Steps({{20, 5, 20}}, 1));
    RunIntoExposure(1, 500);
    engine.Stop();
    unit.shutterDelayMs = 100'000'000;
    Continue();
    RunToEnd();
    EXPECT_EQ(endedWith, RunFailed);
    EXPECT_EQ(messages.back(), "Rampline Error has occurred!");
}

TEST_F(RunEngineTest, AFailedStepStaysReportedWhateverStopAndContinueDoAfter) {
    // Step 1 opens too late (failed, the cycle's other step still runs);
    // Stop in step 2 must not turn that into a run to be continued.
    unit.shutterDelayMs = 1600;
    Start(Steps({{5, 10, 20}, {5, 10, 30}}, 2));
    RunUntilHeard("RUN", 2);
    engine.Stop();
    EXPECT_EQ(endedWith, RunFailed);
    EXPECT_EQ(messages.back(), "Rampline Error has occurred!");
    EXPECT_FALSE(engine.canContinue());
}

TEST_F(RunEngineTest, ContinueRunsTheTableAsEditedAfterStop) {
    Start(Steps({{20, 10, 10}, {20, 10, 20}}, 2));
    RunIntoExposure(1, 2500);  // in step 1's dwell
    engine.Stop();
    Continue(Steps({{20, 10, 10}, {20, 10, 50}}, 2));
    RunToEnd();
    EXPECT_EQ(unit.Commands(), (std::vector<std::string>{"SIL50", "STM20", "RUN", "SIL10", "STM20",
                                                         "RUN", "SIL50", "STM20", "RUN"}));
    EXPECT_EQ(messages, std::vector<std::string>{"Rampline is completed!"});
}

TEST_F(RunEngineTest, ContinueAfterTheStoppedStepWasRemovedEndsItsCycle) {
    Start(Steps({{20, 10, 10}, {20, 10, 20}}, 2));
    RunIntoExposure(2, 500);
    engine.Stop();
    Continue(Steps({{20, 10, 10}}, 2));
    RunToEnd();
    EXPECT_EQ(unit.Commands(), (std::vector<std::string>{"SIL10", "STM20", "RUN"}));
    EXPECT_EQ(cyclesShown.back(), 0);
    EXPECT_EQ(messages, std::vector<std::string>{"Rampline is completed!"});
}

TEST_F(RunEngineTest, AbandonedRunClosesTheShutterOnceAndSaysNothing) {
    Start(Steps({{50, 5, 20}}, 1));
    RunIntoExposure(1, 300);
    engine.Abandon();
    EXPECT_EQ(unit.heard.back(), "CLS");
    EXPECT_FALSE(engine.running());
    EXPECT_TRUE(messages.empty());
    EXPECT_FALSE(ended);
}

TEST_F(RunEngineTest, GraphScalesToTheProfileByArithmetic) {
    // Levels up to 49 fit 0..50; a first step of 12 s + 3 s widens the
    // time axis from 10 to 15 before the run starts.
    Start(Steps({{120, 30, 49}, {5, 5, 10}}, 1));
    EXPECT_EQ(graph.yMax, 50);
    EXPECT_EQ(graph.xMax, 15);
    engine.Abandon();
    // The longest step the value can hold scales at once.
    Start(Steps({{field::kMaxExposureTenths, field::kMaxDwellTenths, 50}}, 1));
    EXPECT_EQ(graph.yMax, 100);
    EXPECT_EQ(graph.xMax, 7555);
    RunFor(200);
    ASSERT_FALSE(graph.points.empty());
    EXPECT_EQ(graph.points.back().second, 50);  // the exposure draws the set point
}

}  // namespace
}  // namespace haldra::profiles
