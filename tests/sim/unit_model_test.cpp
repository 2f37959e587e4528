/*
 * Tests UnitModel, the simulated unit that turns one command string and a time in milliseconds
 * into an optional reply text. Each model starts from UnitSettings (calibration, PLC function,
 * warm-up, lamp hours, alarm bits). It keeps lamp, shutter, set points and stored steps between
 * calls, so tests pass rising times to drive warm-up, exposure and burn time. faults() changes
 * replies at run time: silence, forced replies, a late shutter, run errors and raised status bits.
 */
#include "sim/unit_model.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace haldra::sim {
namespace {

// The reply text, or "(silent)" when the unit says nothing.
std::string Reply(UnitModel& unit, std::string_view command, std::int64_t nowMs = 0) {
    // A reply of nullopt becomes "(silent)", so silence can be compared like any other reply.
    return unit.Respond(command, nowMs).value_or("(silent)");
}

// The 11 bytes of an "SCS" command.
std::string StepRecord(int index, int exposure, int dwell, int intensity, int level) {
    // Numbers go out little-endian: exposure 9999 is 0x270F, sent as 0x0F then 0x27. Index and
    // level keep only their low byte, so the record is always 3 + 8 = 11 bytes.
    const auto lo = [](int value) { return static_cast<char>(value & 0xFF); };
    const auto hi = [](int value) { return static_cast<char>((value >> 8) & 0xFF); };
    return {'S',       'C',       'S',           lo(index),     lo(exposure), hi(exposure),
            lo(dwell), hi(dwell), lo(intensity), hi(intensity), lo(level)};
}

struct Case {
    const char* command;
    const char* reply;
};

// Each case gets a new unit, so every command meets the default state and no case depends on the
// one before.
void ExpectReplies(const UnitSettings& settings, std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        UnitModel unit(settings);
        EXPECT_EQ(Reply(unit, c.command), c.reply);
    }
}

// The accepted ranges shown by the cases are SIL 1..100, STM 2..9999, SIR 0.50..20.00 and SPW
// 0.25..3.92; 3.93 W is refused because it is above the 3.927 W limit. With the lamp off, TOF, OPN
// and RUN give Err while CLS is Received.
TEST(UnitModelTest, FreshCalibratedUnitAnswersEachCommand) {
    // Defaults: lamp off, iris 50 %, exposure 5.0 s, 2.00 W/cm² on a 5 mm
    // guide (0.196 cm², so at most 3.927 W from 20 W/cm²).
    ExpectReplies({}, {
                          {"CONN", "READY"},
                          {"DCON", "CLOSED"},
                          {"LOC", "Received"},
                          {"ULOC", "Received"},
                          {"GUS", "64"},
                          {"GIL", "50"},
                          {"GTM", "50"},
                          {"GIR", "2.00"},
                          {"GPW", "0.39"},
                          {"GLG", "5.00"},
                          {"GMP", "20.00"},
                          {"GIM", "0.00"},
                          {"GLH", "16500"},
                          {"CLH", "500"},
                          {"VEB", "23"},
                          {"VIO", "11"},
                          {"GPM", "0"},
                          {"GLT", "200"},
                          {"SIL0", "Invalid"},
                          {"SIL1", "Received"},
                          {"SIL100", "Received"},
                          {"SIL101", "Invalid"},
                          {"SIL-5", "Invalid"},
                          {"SIL", "Invalid"},
                          {"SIL4x", "Invalid"},
                          {"STM1", "Invalid"},
                          {"STM2", "Received"},
                          {"STM9999", "Received"},
                          {"STM10000", "Invalid"},
                          {"SIR0.49", "Invalid"},
                          {"SIR0.50", "Received"},
                          {"SIR20.00", "Received"},
                          {"SIR20.01", "Invalid"},
                          {"SPW0.24", "Invalid"},
                          {"SPW0.25", "Received"},
                          {"SPW3.92", "Received"},
                          {"SPW3.93", "Invalid"},
                          {"SPM1", "Received"},
                          {"SPM2", "Invalid"},
                          {"UCS21064", "Received"},
                          {"UCS70000", "Invalid"},
                          {"PWD8096", "Received"},
                          {"PWD1234", "Invalid"},
                          {"PWD08096", "Invalid"},
                          {"SCD3", "Err"},
                          {"SCD00", "Err"},
                          {"TON", "Received"},
                          {"TOF", "Err"},
                          {"OPN", "Err"},
                          {"RUN", "Err"},
                          {"CLS", "Received"},
                          {"CLR", "Received"},
                          {"CLC", "Received"},
                          {"GUS1", "Err"},
                          {"XYZ", "Err"},
                          {"gus", "Err"},
                          {"", "Err"},
                      });
}

TEST(UnitModelTest, UncalibratedUnitAsksForCalibrationWhereTheUnitNeedsIt) {
    // An uncalibrated unit reads 0 on GUS and answers "Need CAL" to calibration-bound commands.
    // Iris, exposure time and reading the irradiance still work.
    ExpectReplies({.calibrated = false}, {
                                             {"GUS", "0"},
                                             {"SPW1.00", "Need CAL"},
                                             {"SIR1.00", "Need CAL"},
                                             {"GIM", "Need CAL"},
                                             {"CLH", "Need CAL"},
                                             {"PWD8096", "Need CAL"},
                                             {"SCD1", "Need CAL"},
                                             {"SIL42", "Received"},
                                             {"STM57", "Received"},
                                             {"GIR", "2.00"},
                                         });
}

TEST(UnitModelTest, UnitWithoutThePlcFunctionRefusesItsCommands) {
    // Without the PLC function, GPM and SPM answer Err while GLT still reads 200.
    ExpectReplies({.plcFunction = false}, {
                                              {"GPM", "Err"},
                                              {"SPM0", "Err"},
                                              {"SPM1", "Err"},
                                              {"GLT", "200"},
                                          });
}

TEST(UnitModelTest, AcceptedValuesReadBackAndRefusedOnesChangeNothing) {
    UnitModel unit;
    EXPECT_EQ(Reply(unit, "SIL42"), "Received");
    EXPECT_EQ(Reply(unit, "SIL101"), "Invalid");
    EXPECT_EQ(Reply(unit, "GIL"), "42");
    EXPECT_EQ(Reply(unit, "STM57"), "Received");
    EXPECT_EQ(Reply(unit, "GTM"), "57");

    // One set point seen two ways: power is irradiance times the spot area.
    EXPECT_EQ(Reply(unit, "SIR5.00"), "Received");
    // An irradiance of 5.00 over 0.196 cm² gives 0.98 W. Going back, 1.50 W over that area gives
    // 7.64 W/cm².
    EXPECT_EQ(Reply(unit, "GPW"), "0.98");
    EXPECT_EQ(Reply(unit, "SPW1.50"), "Received");
    EXPECT_EQ(Reply(unit, "GPW"), "1.50");
    EXPECT_EQ(Reply(unit, "GIR"), "7.64");
    // 9.00 W is above the 3.927 W limit, so it is refused and GPW still reads 1.50.
    EXPECT_EQ(Reply(unit, "SPW9.00"), "Invalid");
    EXPECT_EQ(Reply(unit, "GPW"), "1.50");

    EXPECT_EQ(Reply(unit, "SPM1"), "Received");
    EXPECT_EQ(Reply(unit, "GPM"), "1");
    EXPECT_EQ(Reply(unit, "UCS21064"), "Received");  // 'R' family, 'H' surface cure
    // 21064 is 82 × 256 + 72, and GLT gives back the low byte, 72.
    EXPECT_EQ(Reply(unit, "GLT"), "72");

    // CLC clears calibration: GUS falls from 64 to 0, and set points need calibration again.
    EXPECT_EQ(Reply(unit, "CLC"), "Received");
    EXPECT_EQ(Reply(unit, "GUS"), "0");
    EXPECT_EQ(Reply(unit, "SIR5.00"), "Need CAL");
}

TEST(UnitModelTest, LampWarmsUpForTheSetTimeAndOnlyAReadyLampOpensTheShutter) {
    // TON at 1000 ms with a 2000 ms warm-up: the status reads 66 until 2999 and 82 from 3000, and
    // OPN is refused while warming.
    UnitModel unit({.warmupMs = 2000});
    EXPECT_EQ(Reply(unit, "TON", 1000), "Received");
    EXPECT_EQ(Reply(unit, "GUS", 1000), "66");
    EXPECT_EQ(Reply(unit, "OPN", 2999), "Err");
    EXPECT_EQ(Reply(unit, "GUS", 2999), "66");
    EXPECT_EQ(Reply(unit, "GUS", 3000), "82");
    EXPECT_EQ(Reply(unit, "TON", 3000), "Received");  // already lit: no new warm-up
    EXPECT_EQ(Reply(unit, "GUS", 3000), "82");

    EXPECT_EQ(Reply(unit, "OPN", 3000), "Received");
    // Opening the shutter takes the status from 82 to 86, and GIM then reads the set 2.00 instead
    // of 0.00.
    EXPECT_EQ(Reply(unit, "GUS", 3000), "86");
    EXPECT_EQ(Reply(unit, "GIM", 3000), "2.00");
    EXPECT_EQ(Reply(unit, "TOF", 4000), "Received");  // also closes the shutter
    EXPECT_EQ(Reply(unit, "GUS", 4000), "64");
    EXPECT_EQ(Reply(unit, "GIM", 4000), "0.00");
}

TEST(UnitModelTest, LampHoursCountOnlyBurnTime) {
    constexpr std::int64_t kHour = 3'600'000;
    UnitModel unit({.lampHours = 100, .standardLamp = false});
    Reply(unit, "TON", 0);
    // Two hours lit on top of 100 reads 102.
    EXPECT_EQ(Reply(unit, "GLH", 2 * kHour), "102");
    Reply(unit, "TOF", 2 * kHour + kHour / 2);
    Reply(unit, "TON", 10 * kHour);
    // Burn time is 2.5 h and then 0.5 h, 3 h in all, so the reading is 103; the 7.5 h dark gap
    // does not count.
    EXPECT_EQ(Reply(unit, "GLH", 10 * kHour + kHour / 2), "103");
}

TEST(UnitModelTest, RunOpensTheShutterForTheExposureTimeOnly) {
    UnitModel unit({.warmupMs = 0});
    Reply(unit, "TON", 0);
    // STM25 is 2.5 s, so a RUN at 1000 ms keeps the shutter open until exactly 3500 ms.
    EXPECT_EQ(Reply(unit, "STM25", 0), "Received");
    EXPECT_EQ(Reply(unit, "RUN", 1000), "Received");
    EXPECT_EQ(Reply(unit, "GUS", 1000), "86");
    EXPECT_EQ(Reply(unit, "GUS", 3499), "86");
    EXPECT_EQ(Reply(unit, "GUS", 3500), "82");

    // A shutter closed early forgets the exposure's end: a later open-ended
    // OPN is not closed by it.
    EXPECT_EQ(Reply(unit, "RUN", 4000), "Received");
    EXPECT_EQ(Reply(unit, "CLS", 4100), "Received");
    EXPECT_EQ(Reply(unit, "GUS", 4100), "82");
    EXPECT_EQ(Reply(unit, "OPN", 4200), "Received");
    // Long past the point where the earlier RUN would have ended, the shutter stays open.
    EXPECT_EQ(Reply(unit, "GUS", 60'000), "86");
}

TEST(UnitModelTest, RunFaultsForTheProfileRun) {
    // A late shutter: the exposure counts from the opening.
    UnitModel late({.warmupMs = 0});
    // The shutter opens 1200 ms after RUN, and STM5 is 0.5 s, so it is open from 2200 to 2700 ms.
    late.faults().shutterDelayMs = 1200;
    Reply(late, "TON", 0);
    Reply(late, "STM5", 0);
    EXPECT_EQ(Reply(late, "RUN", 1000), "Received");
    EXPECT_EQ(Reply(late, "GUS", 2199), "82");
    EXPECT_EQ(Reply(late, "GUS", 2200), "86");
    EXPECT_EQ(Reply(late, "GUS", 2699), "86");
    EXPECT_EQ(Reply(late, "GUS", 2700), "82");
    EXPECT_EQ(Reply(late, "RUN", 3000), "Received");
    EXPECT_EQ(Reply(late, "CLS", 3100), "Received");  // closed before it opened
    // The CLS also cancels the pending late opening, so at 5000 ms the shutter is still shut.
    EXPECT_EQ(Reply(late, "GUS", 5000), "82");

    UnitModel faulty({.warmupMs = 0});
    faulty.faults().runErr = true;
    // The first two intensity set commands, SIL and SIR alike, answer EXP, and the third goes
    // through.
    faulty.faults().intensityExpCount = 2;
    faulty.faults().runFaultBits = status::Alarm | status::LampOn;
    faulty.faults().runFaultAfterMs = 300;
    Reply(faulty, "TON", 0);
    EXPECT_EQ(Reply(faulty, "SIL40", 0), "EXP");
    EXPECT_EQ(Reply(faulty, "SIR2.00", 0), "EXP");
    EXPECT_EQ(Reply(faulty, "SIL40", 0), "Received");
    // runErr turns RUN into Err until it is cleared.
    EXPECT_EQ(Reply(faulty, "RUN", 100), "Err");
    faulty.faults().runErr = false;
    EXPECT_EQ(Reply(faulty, "RUN", 1000), "Received");
    // runFaultAfterMs counts from the RUN at 1000, so the status still reads 86 at 1299 and the
    // fault hits at 1300.
    EXPECT_EQ(Reply(faulty, "GUS", 1299), "86");
    EXPECT_EQ(Reply(faulty, "GUS", 1300), "65");  // alarm latched, lamp out, shutter shut
}

TEST(UnitModelTest, UnlockedUnitStoresTheAnnouncedStepsAndClearsThem) {
    UnitModel unit;
    // SCD needs an unlock with PWD and the factory 8096 first.
    EXPECT_EQ(Reply(unit, "SCD3"), "Err");
    EXPECT_EQ(Reply(unit, "PWD8096"), "Received");
    EXPECT_EQ(Reply(unit, "SCD3"), "Received");
    // Exposure and dwell are in tenths of a second, and intensity in hundredths of W/cm². So 23,
    // 10 and 210 are described below as 2.3 s, 1.0 s and 2.10 W/cm².
    for (const auto& record : {StepRecord(0, 23, 10, 210, 0), StepRecord(1, 5, 5, 1000, 0),
                               StepRecord(2, 9999, 120, 50, 0)}) {
        EXPECT_EQ(Reply(unit, record), "Received");
    }
    EXPECT_EQ(Reply(unit, StepRecord(0, 23, 10, 210, 0)), "Err");  // none announced
    const std::vector<StoredStep> expected = {
        {0, 23, 10, 210, 0}, {1, 5, 5, 1000, 0}, {2, 9999, 120, 50, 0}};
    EXPECT_EQ(unit.storedProfile(), expected);
    EXPECT_EQ(unit.DescribeProfile(),
              "profile: 3 of 3 steps stored\n"
              "  step 1: exposure 2.3 s, dwell 1.0 s, irradiance 2.10 W/cm2, level 0 %\n"
              "  step 2: exposure 0.5 s, dwell 0.5 s, irradiance 10.00 W/cm2, level 0 %\n"
              "  step 3: exposure 999.9 s, dwell 12.0 s, irradiance 0.50 W/cm2, level 0 %");

    // SCD00 clears the stored steps.
    EXPECT_EQ(Reply(unit, "SCD00"), "Received");
    EXPECT_TRUE(unit.storedProfile().empty());

    // A refused step still uses up its place in the announcement.
    EXPECT_EQ(Reply(unit, "SCD2"), "Received");
    EXPECT_EQ(Reply(unit, StepRecord(2, 23, 10, 0, 50)), "Invalid");
    EXPECT_EQ(Reply(unit, StepRecord(1, 1, 10, 0, 50)), "Invalid");
    EXPECT_EQ(Reply(unit, StepRecord(0, 23, 10, 0, 50)), "Err");
    EXPECT_TRUE(unit.storedProfile().empty());

    // SCD11 is refused as a step count.
    EXPECT_EQ(Reply(unit, "SCD11"), "Invalid");
    EXPECT_EQ(Reply(unit, "DCON"), "CLOSED");  // locks again
    // After DCON the unlock is gone, so SCD gives Err again.
    EXPECT_EQ(Reply(unit, "SCD1"), "Err");
}

TEST(UnitModelTest, SilenceFaults) {
    UnitModel unit({.warmupMs = 0});
    // silentAll silences replies to bad frames as well.
    unit.faults().silentAll = true;
    EXPECT_EQ(Reply(unit, "GUS"), "(silent)");
    EXPECT_EQ(unit.RespondToBadFrame(), std::nullopt);
    EXPECT_EQ(Reply(unit, "TON"), "(silent)");
    unit.faults().silentAll = false;
    EXPECT_EQ(unit.RespondToBadFrame(), "Err");
    EXPECT_EQ(Reply(unit, "GUS"), "64");  // the silenced TON was not carried out

    // silentCommands matches the whole command text: GUS and SCD00 go unanswered, while GIL, PWD
    // and SCD1 reply.
    unit.faults().silentCommands = {"GUS", "SCD00"};
    EXPECT_EQ(Reply(unit, "GUS"), "(silent)");
    EXPECT_EQ(Reply(unit, "GIL"), "50");
    EXPECT_EQ(Reply(unit, "PWD8096"), "Received");
    EXPECT_EQ(Reply(unit, "SCD00"), "(silent)");
    EXPECT_EQ(Reply(unit, "SCD1"), "Received");

    // Like the real unit while the lamp ignites: silent, but the lamp lights.
    unit.faults().silentCommands.clear();
    unit.faults().tonSilent = true;
    EXPECT_EQ(Reply(unit, "TON"), "(silent)");
    // With a warm-up of 0, the lit lamp is ready at once, so GUS reads 82.
    EXPECT_EQ(Reply(unit, "GUS"), "82");
}

TEST(UnitModelTest, ForcedRepliesReplaceTheNextAnswersWithoutCarryingThemOut) {
    UnitModel unit;
    // The next two replies are EXP whatever the command. The replaced SIL42 is not carried out, so
    // GIL still reads 50.
    unit.faults().forcedReply = "EXP";
    unit.faults().forcedReplyCount = 2;
    EXPECT_EQ(Reply(unit, "SIL42"), "EXP");
    EXPECT_EQ(Reply(unit, "GUS"), "EXP");
    EXPECT_EQ(Reply(unit, "GIL"), "50");
}

TEST(UnitModelTest, RaisedFaultBitsShowInTheStatusWordUntilCleared) {
    UnitModel unit({.alarmBits = status::HomingError});
    // The HomingError bit from the settings adds 8 to the fresh 64.
    EXPECT_EQ(Reply(unit, "GUS"), "72");
    unit.RaiseAlarmBits(status::Alarm | status::ExposureFault |
                        status::LampWarm);  // 16 is not a fault bit
    // The 72 stays, and Alarm with ExposureFault add 129, which makes 201.
    EXPECT_EQ(Reply(unit, "GUS"), "201");
    EXPECT_EQ(Reply(unit, "CLR"), "Received");
    // CLR drops every raised bit, including the one from settings, back to 64.
    EXPECT_EQ(Reply(unit, "GUS"), "64");
}

}  // namespace
}  // namespace haldra::sim
