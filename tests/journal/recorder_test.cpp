// What the panel's events make of the journal: one row per exposure,
// written when it starts and again when it ends, with the times the status
// polls saw; events as their own rows.
#include <gtest/gtest.h>

#include <functional>

#include "link/commands.h"
#include "tests/journal/recording_sink.h"

namespace haldra::testing {
namespace {

using journal::Entry;
using journal::Kind;
using journal::Outcome;
namespace status = link::cmd::status;

// kLampReady is the idle status word (lamp on, warm, calibrated, shutter closed), and kOpen is the
// same word with the shutter bit added. A poll that sees kOpen and then kLampReady is how these
// scripts open and close the shutter.
constexpr int kLampReady = status::LampOn | status::LampWarm | status::Calibrated;
constexpr int kOpen = kLampReady | status::ShutterOpen;

// One parameterised case. The name becomes the test's suffix, the lambda drives the recorder and
// clock after the common setup, and the remaining fields are what the one row of this kind must
// hold. Each std::nullopt means that field must be empty in the row.
struct Script {
    const char* name;
    std::function<void(journal::Recorder&, ManualClock&)> events;
    Kind kind;
    Outcome outcome;
    std::optional<std::int64_t> measuredMs;
    std::optional<double> dose;
    std::optional<std::int32_t> statusWord;
    std::string detail;
};

// The case's name is in the test's name already; the list of tests shows no bytes.
void PrintTo(const Script& script, std::ostream* out) {
    *out << script.name;
}

// Arguments are the setpoint and the set time in tenths of a second, placed in braces as tenths,
// mode, setpoint. For example, Irradiance(1.5, 20) is 2.0 s at 1.5 W/cm², and a full run of it
// gives 3.0 J/cm².
journal::ExposureSettings Irradiance(double wcm2, std::int32_t tenths) {
    return {tenths, journal::IntensityMode::Irradiance, wcm2};
}

class RecorderTest : public ::testing::TestWithParam<Script> {};

// The sink is attached before any event, so every version of every row lands in sink.puts. The
// firmware, connection, lamp and status calls come before the script so that each row's unit
// fields can be checked against them. For example, FirmwareRead(23, 11) must read back as "board
// 2.3, I/O 1.1".
TEST_P(RecorderTest, AnExposureIsOneRowInProgressFirstThenWithHowItEnded) {
    ManualClock clock;
    RecordingSink sink;
    journal::Recorder recorder(clock, {"bench-3", "operator", 4242, "", ""});
    recorder.SetSink(&sink);
    recorder.FirmwareRead(23, 11);
    recorder.Connected("COM5", "A50285BI", "press line 2");
    recorder.LampTypeRead("Standard");
    recorder.LampHoursRead(118);
    recorder.StatusSeen(kLampReady);
    GetParam().events(recorder, clock);

    // RowsOf keeps only the last version per id. A size of 1 means the exposure kept a single id
    // across its in-progress write and its final write.
    const auto rows = sink.RowsOf(GetParam().kind);
    ASSERT_EQ(rows.size(), 1u);
    const Entry& row = rows[0];
    EXPECT_EQ(row.outcome, GetParam().outcome);
    EXPECT_EQ(row.measuredMs, GetParam().measuredMs);
    // The dose is a product of doubles (0.5 s × 1.5 = 0.75), so it is compared within a tolerance
    // rather than exactly.
    if (GetParam().dose) {
        ASSERT_TRUE(row.dose);
        EXPECT_NEAR(*row.dose, *GetParam().dose, 1e-9);
    } else {
        EXPECT_FALSE(row.dose);
    }
    EXPECT_EQ(row.statusWord, GetParam().statusWord);
    EXPECT_EQ(row.detail, GetParam().detail);
    EXPECT_EQ(row.station.host, "bench-3");
    EXPECT_EQ(row.unit.port, "COM5");
    EXPECT_EQ(row.unit.lampType, "Standard");
    EXPECT_EQ(row.unit.lampHours, 118);
    EXPECT_EQ(row.unit.adapterSerial, "A50285BI");
    EXPECT_EQ(row.unit.asset, "press line 2");
    EXPECT_EQ(row.unit.firmware, "board 2.3, I/O 1.1");
    EXPECT_TRUE(row.utcOffsetMinutes);
    // The unit took the command before the shutter was seen open, or never
    // got one (a trigger at the unit).
    EXPECT_EQ(row.acceptedUtcMs.has_value(), row.detail != "opened at the unit");
    if (row.acceptedUtcMs) {
        EXPECT_LE(*row.acceptedUtcMs, row.startedUtcMs);
    }
    // Every script ends its exposure, including by link loss or program end, so each row must
    // carry an end time no earlier than its start.
    ASSERT_TRUE(row.endedUtcMs);
    EXPECT_GE(*row.endedUtcMs, row.startedUtcMs);
    // The first version written was the one in progress, with the same id.
    const auto first = std::find_if(sink.puts.begin(), sink.puts.end(),
                                    [&](const Entry& put) { return put.id == row.id; });
    EXPECT_EQ(first->outcome, Outcome::InProgress);
}

INSTANTIATE_TEST_SUITE_P(
    Exposures, RecorderTest,
    ::testing::Values(
        Script{"TimedCompleted",
               [](journal::Recorder& r, ManualClock& c) {
                   // The shutter is seen open 300 ms after the command and closed 2000 ms later.
                   // Only the open time counts: measured is 2000, and the dose is 1.5 × 2.0 = 3.0.
                   r.ExposureCommanded(true, Irradiance(1.5, 20));
                   c.Advance(300);
                   r.StatusSeen(kOpen);
                   c.Advance(2000);
                   r.StatusSeen(kLampReady);
               },
               Kind::Timed, Outcome::Completed, 2000, 3.0, std::nullopt, ""},
        Script{"TimedStoppedByTheOperator",
               [](journal::Recorder& r, ManualClock& c) {
                   // The operator closes after 500 ms of a 2 s set time. The outcome is Stopped,
                   // and the dose is 1.5 × 0.5 = 0.75.
                   r.ExposureCommanded(true, Irradiance(1.5, 20));
                   r.StatusSeen(kOpen);
                   c.Advance(500);
                   r.CloseCommanded();
                   r.StatusSeen(kLampReady);
               },
               Kind::Timed, Outcome::Stopped, 500, 0.75, std::nullopt, ""},
        Script{"ShutterByHandInPower",
               [](journal::Recorder& r, ManualClock& c) {
                   // With no set time in power mode, the operator's close is the normal end, so
                   // the outcome is Completed. The dose is 2.0 W × 1.5 s = 3.0 J.
                   r.ExposureCommanded(false, {std::nullopt, journal::IntensityMode::Power, 2.0});
                   r.StatusSeen(kOpen);
                   c.Advance(1500);
                   r.CloseCommanded();
                   r.StatusSeen(kLampReady);
               },
               Kind::Shutter, Outcome::Completed, 1500, 3.0, std::nullopt, ""},
        // Ends as a fault once the shutter is seen closed, with the word
        // that told of the fault.
        Script{"UnitFaultMidExposure",
               [](journal::Recorder& r, ManualClock& c) {
                   // A 10 s set time at 1.0 W/cm². The fault bit appears at 400 ms and the shutter
                   // closes at 500 ms, so measured is 500 and the dose is 0.5. The expected status
                   // word is the one where the fault first appeared, not the closing word.
                   r.ExposureCommanded(true, Irradiance(1.0, 100));
                   r.StatusSeen(kOpen);
                   c.Advance(400);
                   r.StatusSeen(kOpen | status::ExposureFault);
                   c.Advance(100);
                   r.StatusSeen(kLampReady | status::ExposureFault);
               },
               Kind::Timed, Outcome::UnitFault, 500, 0.5, kOpen | status::ExposureFault, ""},
        // A fault latched before the exposure is no fault of it, and the
        // open shutter is no second exposure.
        Script{"FaultLatchedBefore",
               [](journal::Recorder& r, ManualClock& c) {
                   // The fault bit is already set before the command, so its presence afterwards
                   // is not a new fault. The shutter stays open 1500 ms on a 1 s set time, yet the
                   // dose is 1.0: 1.0 W/cm² over the 1 s set time, not over the 1.5 s measured.
                   r.StatusSeen(kLampReady | status::ExposureFault);
                   r.ExposureCommanded(true, Irradiance(1.0, 10));
                   r.StatusSeen(kOpen | status::ExposureFault);
                   c.Advance(1000);
                   r.StatusSeen(kOpen | status::ExposureFault);
                   c.Advance(500);
                   r.StatusSeen(kLampReady | status::ExposureFault);
               },
               Kind::Timed, Outcome::Completed, 1500, 1.0, std::nullopt, ""},
        // The unit went on without the panel: the dose is known only
        // between what was seen, to the last poll that answered, and the
        // set time; the second the lost poll waited counts for nothing.
        Script{"LinkLost",
               [](journal::Recorder& r, ManualClock& c) {
                   // The last answered poll is 700 ms after opening; the disconnect 1000 ms later
                   // adds nothing. The lower bound is 1.0 × 0.7 = 0.700 and the upper is 1.0 × the
                   // 10 s set time = 10.000.
                   r.ExposureCommanded(true, Irradiance(1.0, 100));
                   r.StatusSeen(kOpen);
                   c.Advance(700);
                   r.StatusSeen(kOpen);
                   c.Advance(1000);
                   r.Disconnected(true);
               },
               Kind::Timed, Outcome::LinkLost, 700, std::nullopt, std::nullopt,
               "dose unknown: between 0.700 and 10.000 J/cm²"},
        Script{"ShutterByHandLinkLost",
               [](journal::Recorder& r, ManualClock& c) {
                   // With no set time there is no upper bound. The detail gives only the lower
                   // one: 2.0 W × 0.5 s = 1.000 J.
                   r.ExposureCommanded(false, {std::nullopt, journal::IntensityMode::Power, 2.0});
                   r.StatusSeen(kOpen);
                   c.Advance(500);
                   r.StatusSeen(kOpen);
                   c.Advance(1000);
                   r.Disconnected(true);
               },
               Kind::Shutter, Outcome::LinkLost, 500, std::nullopt, std::nullopt,
               "dose unknown: at least 1.000 J"},
        // The lamp went out a second into five: the shutter closed early,
        // and the dose is what was seen.
        Script{"TimedClosedEarly",
               [](journal::Recorder& r, ManualClock& c) {
                   // The shutter closes after 1 s of a 5 s set time at 2.0 W/cm². Closing before
                   // the set time is ClosedEarly, and the dose is 2.0 × 1.0 = 2.0.
                   r.ExposureCommanded(true, Irradiance(2.0, 50));
                   r.StatusSeen(kOpen);
                   c.Advance(1000);
                   r.StatusSeen(kLampReady);
               },
               Kind::Timed, Outcome::ClosedEarly, 1000, 2.0, std::nullopt, ""},
        Script{"StepClosedEarly",
               [](journal::Recorder& r, ManualClock& c) {
                   // A one-step profile whose step reads {exposure tenths, dwell tenths,
                   // irradiance hundredths}, as the profile text test shows, so {30, 10, 150} is 3
                   // s at 1.50. The unit reports the step completed after 1200 ms, short of 3 s,
                   // so the outcome is ClosedEarly with dose 1.5 × 1.2 = 1.8.
                   r.RunBegan({profiles::IntensityIrradiance, {{30, 10, 150}}, 1}, 1, 5.0,
                              false);
                   r.ExposureBegan(1, 1, 30);
                   r.ShutterSeenOpen();
                   c.Advance(1200);
                   r.ExposureEnded(profiles::ExposureEnd::Completed, std::nullopt);
               },
               Kind::Step, Outcome::ClosedEarly, 1200, 1.8, std::nullopt, ""},
        Script{"StepLinkLost",
               [](journal::Recorder& r, ManualClock& c) {
                   // The second ShutterSeenOpen at 400 ms is the last answer. The bounds are 1.5 ×
                   // 0.4 = 0.600 and 1.5 × 3 s = 4.500.
                   r.RunBegan({profiles::IntensityIrradiance, {{30, 10, 150}}, 1}, 1, 5.0,
                              false);
                   r.ExposureBegan(1, 1, 30);
                   r.ShutterSeenOpen();
                   c.Advance(400);
                   r.ShutterSeenOpen();
                   c.Advance(1000);
                   r.ExposureEnded(profiles::ExposureEnd::LinkLost, std::nullopt);
               },
               Kind::Step, Outcome::LinkLost, 400, std::nullopt, std::nullopt,
               "dose unknown: between 0.600 and 4.500 J/cm²"},
        Script{"StepNeverOpened",
               [](journal::Recorder& r, ManualClock& c) {
                   // The shutter is never seen open, so measured is 0 and the dose is 0.0. The
                   // status word passed with the end is kept in the row.
                   r.RunBegan({profiles::IntensityIrradiance, {{30, 10, 150}}, 1}, 1, 5.0,
                              false);
                   r.ExposureBegan(1, 1, 30);
                   c.Advance(4000);
                   r.ExposureEnded(profiles::ExposureEnd::NeverOpened, kLampReady);
               },
               Kind::Step, Outcome::NeverOpened, 0, 0.0, kLampReady, ""},
        Script{"ProgramEnded",
               [](journal::Recorder& r, ManualClock& c) {
                   // The shutter is still open when the program ends, so the row closes as
                   // ProgramEnded with 900 ms measured. A level-mode setting expects no dose.
                   r.ExposureCommanded(false, {std::nullopt, journal::IntensityMode::Level, 40});
                   r.StatusSeen(kOpen);
                   c.Advance(900);
                   r.ProgramEnding();
               },
               Kind::Shutter, Outcome::ProgramEnded, 900, std::nullopt, std::nullopt, ""},
        Script{"OpenedAtTheUnit",
               [](journal::Recorder& r, ManualClock& c) {
                   // No command precedes the opening. The row is a Shutter row marked "opened at
                   // the unit", and by the check above it has no accepted time.
                   r.StatusSeen(kOpen);
                   c.Advance(1000);
                   r.StatusSeen(kLampReady);
               },
               Kind::Shutter, Outcome::Completed, 1000, std::nullopt, std::nullopt,
               "opened at the unit"},
        // Taken, never seen open (a unit whose shutter does not move): over
        // once its time and a second more have passed, with no dose.
        Script{"TimedNeverSeenOpen",
               [](journal::Recorder& r, ManualClock& c) {
                   // A 2 s set time gets a 1 s grace. At 2500 ms it is still inside 3 s and may
                   // yet open; by 3100 ms it is past, so the outcome is NeverOpened.
                   r.ExposureCommanded(true, Irradiance(2.0, 20));
                   c.Advance(2500);
                   r.StatusSeen(kLampReady);  // not yet over: it may still open
                   c.Advance(600);
                   r.StatusSeen(kLampReady);
               },
               Kind::Timed, Outcome::NeverOpened, 0, 0.0, std::nullopt, ""},
        // The station's clock set an hour forward or back while the shutter
        // is open measures nothing of it.
        Script{"ClockSetForwardMidExposure",
               [](journal::Recorder& r, ManualClock& c) {
                   // Only the two Advance(1000) calls count toward measured (2000). The one-hour
                   // wall-clock jump between them changes neither the duration nor the 3.0 dose.
                   r.ExposureCommanded(true, Irradiance(1.5, 20));
                   r.StatusSeen(kOpen);
                   c.Advance(1000);
                   c.ShiftWallClock(3'600'000);
                   r.StatusSeen(kOpen);
                   c.Advance(1000);
                   r.StatusSeen(kLampReady);
               },
               Kind::Timed, Outcome::Completed, 2000, 3.0, std::nullopt, ""},
        Script{"ClockSetBackMidRun",
               [](journal::Recorder& r, ManualClock& c) {
                   // 1000 + 2000 ms of Advance equals the full 3 s step despite the wall clock
                   // going back an hour, so the outcome is Completed with dose 1.5 × 3 = 4.5.
                   r.RunBegan({profiles::IntensityIrradiance, {{30, 10, 150}}, 1}, 1, 5.0,
                              false);
                   r.ExposureBegan(1, 1, 30);
                   r.ShutterSeenOpen();
                   c.Advance(1000);
                   c.ShiftWallClock(-3'600'000);
                   c.Advance(2000);
                   r.ExposureEnded(profiles::ExposureEnd::Completed, std::nullopt);
               },
               Kind::Step, Outcome::Completed, 3000, 4.5, std::nullopt, ""}),
    [](const auto& each) { return std::string(each.param.name); });

// A 900 ms shift is under the one-second threshold and makes no row. The one-hour backward shift
// makes exactly one ClockSet row, stated in seconds to three decimals.
TEST(RecorderEvents, AClockSetMoreThanASecondIsARowOfItsOwn) {
    ManualClock clock;
    RecordingSink sink;
    journal::Recorder recorder(clock, {"bench-3", "operator", 4242, "", ""});
    recorder.SetSink(&sink);
    recorder.StatusSeen(kLampReady);
    clock.ShiftWallClock(900);  // drift, or a correction a poll may see: no row
    recorder.StatusSeen(kLampReady);
    clock.ShiftWallClock(-3'600'000);
    recorder.StatusSeen(kLampReady);
    const auto rows = sink.RowsOf(Kind::ClockSet);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].detail,
              "the station's clock was set back by 3600.000 s; durations are measured without it");
}

// acceptedUtcMs is the command's time and startedUtcMs is when the shutter was first seen open.
// The 525 ms between the command and that poll must show as their difference.
TEST(RecorderEvents, TheCommandsTimeIsKeptBesideTheShuttersOpening) {
    ManualClock clock;
    RecordingSink sink;
    journal::Recorder recorder(clock, {"bench-3", "operator", 4242, "", ""});
    recorder.SetSink(&sink);
    recorder.ExposureCommanded(true, Irradiance(1.5, 20));
    clock.Advance(525);
    recorder.StatusSeen(kOpen);
    clock.Advance(2000);
    recorder.StatusSeen(kLampReady);
    const auto rows = sink.RowsOf(Kind::Timed);
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_TRUE(rows[0].acceptedUtcMs);
    EXPECT_EQ(rows[0].startedUtcMs - *rows[0].acceptedUtcMs, 525);
}

// Lamp off at connect is the baseline. Alarm with LampOn cleared gives LampOff plus two faults,
// "alarm" then "lamp out", in that order. A repeated word adds nothing, and every event row
// carries Outcome::None.
TEST(RecorderEvents, LampChangesFaultsAndSessionsAreEventsOfTheirOwn) {
    ManualClock clock;
    RecordingSink sink;
    journal::Recorder recorder(clock, {"bench-3", "operator", 4242, "", ""});
    recorder.SetSink(&sink);
    recorder.Connected("COM5", "", "");
    recorder.StatusSeen(status::Calibrated);                   // lamp off at connect: no event
    recorder.StatusSeen(status::Calibrated | status::LampOn);  // lamp on
    recorder.StatusSeen(status::Calibrated | status::Alarm);   // lamp out with an alarm
    recorder.StatusSeen(status::Calibrated | status::Alarm);   // still: nothing new
    recorder.StatusSeen(status::Calibrated | status::HomingError);
    recorder.AdminChanged("PLC trigger mode set to level");
    recorder.Disconnected(false);

    std::vector<std::pair<Kind, std::string>> events;
    for (const Entry& row : sink.Rows()) {
        EXPECT_EQ(row.outcome, Outcome::None);
        events.emplace_back(row.kind, row.detail);
    }
    const std::vector<std::pair<Kind, std::string>> expected{
        {Kind::Connect, ""},
        {Kind::LampOn, ""},
        {Kind::LampOff, ""},
        {Kind::Fault, "alarm"},
        {Kind::Fault, "lamp out"},
        {Kind::Fault, "shutter homing error"},
        {Kind::Admin, "PLC trigger mode set to level"},
        {Kind::Disconnect, ""},
    };
    EXPECT_EQ(events, expected);
}

// The sink receives a put on every download, three in all. The first two are equal records with
// one id, while changing cycles yields a new id. The step {20, 10, 200} renders as 2.0 s exposure,
// 1.0 s dwell and 2.00 irradiance.
TEST(RecorderEvents, AProfileIsStoredByContentOnce) {
    ManualClock clock;
    RecordingSink sink;
    journal::Recorder recorder(clock, {"bench-3", "operator", 4242, "", ""});
    recorder.SetSink(&sink);
    profiles::Profile profile{profiles::IntensityIrradiance, {{30, 10, 150}, {20, 10, 200}}, 2};
    recorder.ProfileDownloaded(profile);
    recorder.ProfileDownloaded(profile);
    profile.cycles = 3;
    recorder.ProfileDownloaded(profile);
    ASSERT_EQ(sink.profiles.size(), 3u);
    EXPECT_EQ(sink.profiles[0], sink.profiles[1]);
    EXPECT_NE(sink.profiles[0].id, sink.profiles[2].id);
    EXPECT_NE(sink.profiles[0].text.find("step 2: exposure 2.0 s, dwell 1.0 s, irradiance 2.00"),
              std::string::npos)
        << sink.profiles[0].text;
    EXPECT_EQ(sink.Rows()[0].profileId, sink.profiles[0].id);
}

}  // namespace
}  // namespace haldra::testing
