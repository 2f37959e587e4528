#include <chrono>

#include "link/commands.h"
#include "link/number_text.h"
#include "rampline_fixture.h"
#include "tests/journal/recording_sink.h"

namespace haldra::testing {
namespace {

// Runs take real time: the simulated shutter opens and closes on the clock.
class RunTest : public RamplineTest {
  protected:
    std::size_t pollsUnderTheBox = 0;
    std::vector<std::string> answered;
    // A profile of short steps in a fresh window, with nothing heard or
    // told yet.
    void OpenWithProfile(const std::vector<std::array<std::string, 3>>& rows,
                         const std::string& cycles) {
        RamplineTest::OpenWithProfile(rows, cycles);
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

// At a station a process engineer makes the profile and an operator runs
// it: the steps' times and intensities go out as the run's, and after the
// run the operator cannot set them.
TEST_F(RunTest, AtAStationAnOperatorRunsAProfileAnEngineerMade) {
    unit::UnitSession& session = window->session();
    session.CheckAccess(true);
    session.SignIn("erin", access::RoleSet{access::Role::ProcessEngineer});
    OpenWithProfile({{"0.5", "0.5", "2.0"}}, "1");
    session.SignIn("alice", access::RoleSet{access::Role::Operator});
    RunFromStart();
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Rampline is completed!"});
    const auto heard = WithoutPolls(Heard());
    EXPECT_NE(std::find(heard.begin(), heard.end(), "SIR2.00"), heard.end());
    EXPECT_TRUE(session.SetExposureTime(50).RefusedWith(unit::Refusal::NotSent));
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

TEST_F(RunTest, ContinueRunsTheTableAsEditedAfterStopAndRefusesARedCell) {
    OpenWithProfile({{"2.0", "0.5", "2.0"}, {"0.5", "0.5", "3.0"}}, "1");
    ClickDuringRun(rid::Stop, 700);
    RunFromStart();
    ASSERT_EQ(boxes.texts(), std::vector<std::string>{"Rampline is terminated!"});
    boxes.Clear();
    Heard();

    // A refused value in step 2: Continue says why and the unit hears nothing.
    Enter(rid::Intensity(1), "abc");
    ASSERT_EQ(StateOf(rid::Intensity(1)), profiles::CellInvalid);
    ClickRampline(rid::Continue);
    EXPECT_EQ(boxes.texts(),
              std::vector<std::string>{"The table cannot run: a red cell holds no accepted value, "
                                       "or a step follows an incomplete one. Correct the table "
                                       "and save it."});
    EXPECT_FALSE(rampline->logic().run.running());
    EXPECT_TRUE(Heard().empty());
    EXPECT_TRUE(CellEnabled(rid::Continue));

    // Mended to 5.0: the resumed run repeats step 1 and sends the new value
    // for step 2.
    boxes.Clear();
    Enter(rid::Intensity(1), "5.0");
    ClickRampline(rid::Continue);
    AwaitRunEnd();
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Rampline is completed!"});
    EXPECT_EQ(Starting(Heard(), "SIR"), (std::vector<std::string>{"SIR2.00", "SIR5.00"}));
}

TEST_F(RunTest, AShutterThatOpensTooLateFailsTheStep) {
    OpenWithProfile({{"0.5", "0.5", "2.0"}}, "1");
    unit->SetShutterDelayMs(1600);
    RunFromStart();
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Rampline Error has occurred!"});
    // The late shutter was closed, not left to open unwatched.
    EXPECT_EQ(Starting(Heard(), "CLS").size(), 1u);
    QTest::qWait(500);  // past the moment it would have opened
    const auto status = window->unit().Status();
    ASSERT_TRUE(status.ok());
    EXPECT_FALSE(status->shutterOpen);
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

TEST_F(RunTest, NothingButStopCanChangeTheTableOrStartASecondRunWhileOneRuns) {
    OpenWithProfile({{"1.0", "0.5", "2.0"}}, "1");
    ClickRampline(rid::Start);
    const int locked[] = {rid::Password, rid::Unlock,      rid::Save,      rid::Start,
                          rid::Continue, rid::Open,        rid::ClearAll,  rid::ClearRampline,
                          rid::Download, rid::Exposure(0), rid::CycleCount};
    bool stopAlways = true;
    std::string enabled;
    // Looked at on every tick of the run, not once.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        stopAlways = stopAlways && (CellEnabled(rid::Stop) || !rampline->logic().run.running());
        for (const int control : locked) {
            if (rampline->logic().run.running() && CellEnabled(control)) {
                enabled += std::to_string(control) + " ";
            }
        }
    });
    watch.start(10);
    AwaitRunEnd();
    EXPECT_TRUE(stopAlways);
    EXPECT_EQ(enabled, "");
    EXPECT_EQ(Starting(Heard(), "RUN").size(), 1u);
    EXPECT_TRUE(CellEnabled(rid::Password));  // given back when the run ends
    EXPECT_TRUE(CellEnabled(rid::Start));
}

TEST_F(RunTest, StartSaysWhyWhenThereIsNothingToRun) {
    settings->WriteProfileInt("Table", "Line", 1);
    settings->WriteProfileInt("Table", "Intensity Mode", profiles::IntensityIrradiance);
    settings->WriteProfileString("Table", "Cycle", "0");
    settings->WriteProfileString("Table", "Exp_time1", "1.0");
    settings->WriteProfileString("Table", "DWell_time1", "1.0");
    settings->WriteProfileString("Table", "Intensity1", "2.00");
    OpenRampline();
    // A stored count of 0 is refused when the window opens...
    EXPECT_EQ(openingBoxes, std::vector<std::string>{"The stored Rampline profile cannot be "
                                                     "shown. The cycle count \"0\" is outside "
                                                     "1~65535."});
    // ...and a table with nothing in it says so instead of running nothing.
    rampline->EnableItem(rid::Start, true);
    ClickRampline(rid::Start);
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"The table has no complete step to run."});
    EXPECT_FALSE(rampline->logic().run.running());
    EXPECT_TRUE(Starting(Heard(), "RUN").empty());
}

TEST_F(RunTest, AnOpenMessageBoxDoesNotHoldTheRunUp) {
    OpenWithProfile({{"0.5", "0.5", "2.0"}, {"0.5", "0.5", "3.0"}}, "2");
    // "Close Window" mid-run; the operator takes two seconds over "No".
    ui::SetMessageBoxResponder([&](const ui::MessageBoxCall& call) {
        if (call.text == "Are you sure you want to exit?") {
            const std::size_t before = unit->FrameCount();
            QTest::qWait(2000);
            pollsUnderTheBox = unit->FrameCount() - before;
            return static_cast<int>(ui::IdNo);
        }
        answered.push_back(call.text);
        return static_cast<int>(ui::IdOk);
    });
    ClickDuringRun(rid::CloseWindow, 300);
    RunFromStart();
    ui::SetMessageBoxResponder(nullptr);
    EXPECT_GT(pollsUnderTheBox, 20u);  // the status polls went on
    EXPECT_EQ(answered, std::vector<std::string>{"Rampline is completed!"});
    EXPECT_FALSE(rampline->IsEnded());
}

TEST_F(RunTest, ClosingTheWindowMidExposureClosesTheShutterFirst) {
    OpenWithProfile({{"5.0", "0.5", "2.0"}}, "1");
    ClickDuringRun(rid::CloseWindow, 800);  // answered Yes
    ClickRampline(rid::Start);
    ASSERT_TRUE(QTest::qWaitFor([this] { return rampline->IsEnded(); }, 5000));
    const auto heard = WithoutPolls(Heard());
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.back(), "CLS");
    EXPECT_EQ(Starting(heard, "RUN").size(), 1u);
    EXPECT_FALSE(rampline->logic().run.running());
}

}  // namespace
}  // namespace haldra::testing

namespace haldra::testing {
namespace {

using journal::Kind;
using journal::Outcome;

// The run as the journal keeps it: one row per start or continuation, one
// per step exposure, pointing at its run.
class RunJournalTest : public RunTest {
  protected:
    // On the run's own clock, which moves with the simulated unit.
    void OpenWithProfile(const std::vector<std::array<std::string, 3>>& rows,
                         const std::string& cycles) {
        RunTest::OpenWithProfile(rows, cycles);
        recorder.SetSink(&sink);
        rampline->RecordTo(recorder);
    }
    RecordingSink sink;
    journal::Recorder recorder{realClock, {"bench-3", "operator", 1, "", ""}};
};

TEST_F(RunJournalTest, AStoppedRunAndItsContinuationAreRecordedStepByStep) {
    OpenWithProfile({{"1.5", "0.5", "2.0"}, {"0.5", "0.5", "3.0"}}, "1");
    ClickDuringRun(rid::Stop, 700);
    RunFromStart();
    ClickRampline(rid::Continue);
    AwaitRunEnd();

    const auto runs = sink.RowsOf(Kind::Run);
    ASSERT_EQ(runs.size(), 2u) << Boxes();
    EXPECT_EQ(runs[0].outcome, Outcome::Stopped);
    EXPECT_EQ(runs[0].cyclesCompleted, 0);
    EXPECT_EQ(runs[1].outcome, Outcome::Completed);
    EXPECT_EQ(runs[1].cyclesCompleted, 1);
    EXPECT_EQ(runs[1].runId, runs[0].id);
    EXPECT_EQ(runs[0].profileId, runs[1].profileId);

    const auto steps = sink.RowsOf(Kind::Step);
    ASSERT_EQ(steps.size(), 3u);
    const std::vector<std::tuple<std::string, int, Outcome, double>> expected{
        {runs[0].id, 1, Outcome::Stopped, 2.0},
        {runs[1].id, 1, Outcome::Completed, 2.0},
        {runs[1].id, 2, Outcome::Completed, 3.0},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const auto& [run, step, outcome, setpoint] = expected[i];
        EXPECT_EQ(steps[i].runId, run) << i;
        EXPECT_EQ(steps[i].step, step) << i;
        EXPECT_EQ(steps[i].cycle, 1) << i;
        EXPECT_EQ(steps[i].outcome, outcome) << i;
        EXPECT_EQ(steps[i].setpoint, setpoint) << i;
        EXPECT_EQ(steps[i].intensityMode, journal::IntensityMode::Irradiance) << i;
        EXPECT_TRUE(steps[i].measuredMs) << i;  // the polls saw the shutter open
    }
    // The completed step lasted about its time as the polls saw it.
    EXPECT_GE(*steps[2].measuredMs, 400);
    EXPECT_LE(*steps[2].measuredMs, 1500);
}

TEST_F(RunJournalTest, AUnitFaultEndsTheStepAndTheRunWithTheStatusWord) {
    OpenWithProfile({{"2.0", "0.5", "2.0"}}, "1");
    unit->RaiseStatusBitsAfterRun(link::cmd::status::ExposureFault, 300);
    RunFromStart();
    const auto steps = sink.RowsOf(Kind::Step);
    ASSERT_EQ(steps.size(), 1u) << Boxes();
    EXPECT_EQ(steps[0].outcome, Outcome::UnitFault);
    ASSERT_TRUE(steps[0].statusWord);
    EXPECT_NE(*steps[0].statusWord & link::cmd::status::ExposureFault, 0);
    const auto runs = sink.RowsOf(Kind::Run);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].outcome, Outcome::UnitFault);
}

// A station that needs its journal starts no run, continuation or
// download while the journal cannot be written, and starts again once it can.
TEST_F(RunJournalTest, AStationThatNeedsItsJournalStartsNothingWhileItCannotBeWritten) {
    OpenWithProfile({{"0.5", "0.5", "2.0"}}, "1");
    recorder.RequireJournal(true);
    sink.notDurable = "the disk is full";
    for (const int button : {rid::Start, rid::Download}) {
        boxes.Clear();
        ClickRampline(button);
        EXPECT_EQ(Heard(), std::vector<std::string>{}) << button;
        ASSERT_EQ(boxes.calls().size(), 1u) << button << Boxes();
        EXPECT_NE(boxes.texts()[0].find("cannot be written (the disk is full)"), std::string::npos)
            << Boxes();
        EXPECT_NE(boxes.texts()[0].find("[Journal] Required"), std::string::npos);
    }
    EXPECT_TRUE(sink.RowsOf(Kind::Run).empty());

    sink.notDurable.clear();
    RunFromStart();
    const auto runs = sink.RowsOf(Kind::Run);
    ASSERT_EQ(runs.size(), 1u) << Boxes();
    EXPECT_EQ(runs[0].outcome, Outcome::Completed);
}

}  // namespace
}  // namespace haldra::testing
