// The unit's typed calls against the simulated unit over a real
// pseudo-terminal: the command text each call puts on the wire, and what
// each kind of answer becomes.
#include "unit/unit.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "link/commands.h"
#include "link/exchange.h"
#include "link/serial_port.h"
#include "link/step_record.h"
#include "sim/simulator.h"

namespace haldra::unit {
namespace {

class UnitOverLinkTest : public ::testing::Test {
  protected:
    // Start must succeed before slavePath() names a usable terminal, and each ASSERT ends the test
    // at its first failure, so no later step runs against a port that never opened. The && chain
    // stops at the first configuration step that returns false.
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(simulator.Start(error)) << error;
        ASSERT_TRUE(port.OpenPort(simulator.slavePath()));
        ASSERT_TRUE(port.ConfigurePort() && port.SetPortTimeouts() && port.PurgePort());
    }

    // Returns the newest text the simulator recorded, or an empty string when nothing arrived, so
    // a comparison fails on its own terms instead of calling back() on an empty vector.
    std::string LastCommand() const {
        const auto commands = simulator.ReceivedCommands();
        return commands.empty() ? std::string() : commands.back();
    }

    // Members are built in declaration order, and that order is needed: the port exists before the
    // exchange takes it by reference, and the exchange exists before the unit does. Reordering
    // these lines would hand references to objects not yet constructed.
    sim::Simulator simulator;
    link::SerialPort port;
    link::CommandExchange exchange{port};
    LinkUnit unit{exchange};
};

// A call and how it shows its outcome, whatever its value type.
struct Outcome {
    // The defaults describe a failed call with no reason and no reply text.
    bool ok = false;
    Refusal refusal = Refusal::Unexpected;
    std::string reply;
};

// Reduces any Result<T> to the three things every result carries, so tables of cases can compare
// calls whose value types differ.
template <typename T>
Outcome OutcomeOf(const Result<T>& result) {
    return {result.ok(), result.refusal(), result.reply()};
}

TEST_F(UnitOverLinkTest, EachCallSendsTheCommandTextOfTheUnitsVocabulary) {
    link::StepRecord record;
    // The four fields hold values that differ from each other, so a field encoded in another's
    // place changes the text and fails the comparison.
    record.index = 2;
    record.exposureTenths = 57;
    record.dwellTenths = 13;
    record.levelPercent = 40;
    struct Case {
        const char* what;
        std::function<void(Unit&)> call;
        std::string wire;
    };
    // The expected wire text is built with the same link::cmd helpers, fed the same arguments as
    // the call. Unlock's helper yields something that must be dereferenced, because it can also
    // refuse a code.
    std::vector<Case> cases = {
        {"connect", [](Unit& u) { u.Connect(); }, link::cmd::kConnect},
        {"local", [](Unit& u) { u.Local(); }, link::cmd::kLocal},
        {"unlocal", [](Unit& u) { u.Unlocal(); }, link::cmd::kUnlocal},
        {"status", [](Unit& u) { u.Status(); }, link::cmd::kGetStatus},
        {"read exposure time", [](Unit& u) { u.ExposureTime(); }, link::cmd::kGetExposureTime},
        {"read iris level", [](Unit& u) { u.IrisLevel(); }, link::cmd::kGetIrisLevel},
        {"read power", [](Unit& u) { u.PowerSetpoint(); }, link::cmd::kGetPowerSetpoint},
        {"read irradiance", [](Unit& u) { u.IrradianceSetpoint(); },
         link::cmd::kGetIrradianceSetpoint},
        {"max output", [](Unit& u) { u.MaxOutput(); }, link::cmd::kGetMaxOutput},
        {"light guide", [](Unit& u) { u.LightGuide(); }, link::cmd::kGetLightGuide},
        {"intensity", [](Unit& u) { u.Intensity(); }, link::cmd::kGetIntensity},
        {"lamp hours", [](Unit& u) { u.LampHours(); }, link::cmd::kGetLampHours},
        {"calibration counter", [](Unit& u) { u.CalibrationCounter(); },
         link::cmd::kGetCalibrationHours},
        {"lamp on", [](Unit& u) { u.LampOn(); }, link::cmd::kLampOn},
        {"lamp off", [](Unit& u) { u.LampOff(); }, link::cmd::kLampOff},
        {"clear calibration", [](Unit& u) { u.ClearCalibration(); }, link::cmd::kClearCalibration},
        {"exposure time", [](Unit& u) { u.SetExposureTime(57); }, link::cmd::SetExposureTime(57)},
        {"iris level", [](Unit& u) { u.SetIrisLevel(42); }, link::cmd::SetIrisLevel(42)},
        {"power", [](Unit& u) { u.SetPowerSetpoint(1.5); }, link::cmd::SetPowerSetpoint(1.5)},
        {"irradiance", [](Unit& u) { u.SetIrradianceSetpoint(0.125); },
         link::cmd::SetIrradianceSetpoint(0.125)},
        {"run", [](Unit& u) { u.Run(); }, link::cmd::kRunExposure},
        {"open", [](Unit& u) { u.Open(); }, link::cmd::kOpenShutter},
        {"close", [](Unit& u) { u.Close(); }, link::cmd::kCloseShutter},
        {"clear alarm", [](Unit& u) { u.ClearAlarm(); }, link::cmd::kClearAlarm},
        {"unlock", [](Unit& u) { u.Unlock(7); }, *link::cmd::Unlock(7)},
        {"announce", [](Unit& u) { u.AnnounceProfile(3); }, link::cmd::AnnounceProfile(3)},
        {"step", [&record](Unit& u) { u.StoreStep(record); }, link::EncodeStepRecord(record)},
        {"clear profile", [](Unit& u) { u.ClearProfile(); }, link::cmd::kClearProfile},
        {"board revision", [](Unit& u) { u.BoardRevision(); }, link::cmd::kGetBoardRevision},
        {"I/O revision", [](Unit& u) { u.IoRevision(); }, link::cmd::kGetIoRevision},
        {"lamp compatibility", [](Unit& u) { u.LampCompatibility(); },
         link::cmd::kGetLampCompatibility},
        {"set lamp compatibility", [](Unit& u) { u.SetLampCompatibility(18632); },
         link::cmd::SetLampCompatibility(18632)},
        {"PLC mode", [](Unit& u) { u.PlcMode(); }, link::cmd::kGetPlcMode},
        {"set PLC mode", [](Unit& u) { u.SetPlcMode(1); }, link::cmd::SetPlcMode(1)},
    };
    // Last, as it ends the unit's session.
    cases.push_back({"disconnect", [](Unit& u) { u.Disconnect(); }, link::cmd::kDisconnect});
    // Comparing FrameCount before and after each call checks that exactly one frame went out, with
    // no silent skip and no repeat.
    for (const auto& c : cases) {
        const std::size_t before = simulator.FrameCount();
        c.call(unit);
        EXPECT_EQ(simulator.FrameCount(), before + 1) << c.what;
        EXPECT_EQ(LastCommand(), c.wire) << c.what;
    }
}

// ForceReplies(text, 1) overrides only the next answer, so each case sees its own reply and the
// simulator's usual answer returns afterwards.
TEST_F(UnitOverLinkTest, AnAnswerBecomesTheValueOrTheRefusalItNames) {
    using R = Refusal;
    // Only "Received" accepts a setting. "READY" and "Done", which are other commands' answers,
    // and a bare number all fall to Refusal::Unexpected.
    const struct {
        const char* reply;
        bool ok;
        R refusal;
    } commandCases[] = {
        {"Received", true, R::Unexpected},
        {"Invalid", false, R::OutOfRange},
        {"Need CAL", false, R::NeedsCalibration},
        {"Err", false, R::Error},
        {"EXP", false, R::Exposing},
        {"READY", false, R::Unexpected},
        {"Done", false, R::Unexpected},
        {"42", false, R::Unexpected},
    };
    for (const auto& c : commandCases) {
        simulator.ForceReplies(c.reply, 1);
        const Outcome got = OutcomeOf(unit.SetExposureTime(57));
        EXPECT_EQ(got.ok, c.ok) << c.reply;
        // The refusal is compared only on failure; for "Received" the table's Unexpected only
        // fills the column.
        if (!c.ok) {
            EXPECT_EQ(got.refusal, c.refusal) << c.reply;
        }
        // The raw reply text is kept whether the call succeeds or fails.
        EXPECT_EQ(got.reply, c.reply);
    }

    // An integer reading accepts a leading number with surrounding text, so " 7 boards" gives 7
    // and "-5" gives -5. An acknowledgement or a refusal word yields no value.
    const struct {
        const char* reply;
        bool ok;
        std::int32_t value;
        R refusal;
    } integerCases[] = {
        {"23", true, 23, R::Unexpected},
        {" 7 boards", true, 7, R::Unexpected},  // read as a formatted scan reads it
        {"-5", true, -5, R::Unexpected},
        {"Received", false, 0, R::Unexpected},  // an acknowledgement is no value
        {"Err", false, 0, R::Error},
        {"Invalid", false, 0, R::OutOfRange},
    };
    for (const auto& c : integerCases) {
        simulator.ForceReplies(c.reply, 1);
        const auto got = unit.BoardRevision();
        EXPECT_EQ(got.ok(), c.ok) << c.reply;
        if (c.ok) {
            EXPECT_EQ(*got, c.value) << c.reply;
        } else {
            EXPECT_EQ(got.refusal(), c.refusal) << c.reply;
        }
        EXPECT_EQ(got.reply(), c.reply);
    }
}

// Connect and disconnect have answers of their own; anything else, even
// the "Received" every other command is accepted with, is no session.
TEST_F(UnitOverLinkTest, TheSessionCommandsAreAcceptedOnlyWithTheirOwnAnswers) {
    // Each call returns an Ack, so one std::function type covers connect, disconnect and local
    // alike.
    const struct {
        const char* what;
        std::function<Ack(Unit&)> call;
        const char* reply;
        bool ok;
    } cases[] = {
        {"connect", [](Unit& u) { return u.Connect(); }, "READY", true},
        {"connect", [](Unit& u) { return u.Connect(); }, "Received", false},
        {"disconnect", [](Unit& u) { return u.Disconnect(); }, "CLOSED", true},
        {"disconnect", [](Unit& u) { return u.Disconnect(); }, "Received", false},
        {"local", [](Unit& u) { return u.Local(); }, "Received", true},
        {"local", [](Unit& u) { return u.Local(); }, "READY", false},
    };
    // Each row pairs a command with an answer that is right for a different command, checking that
    // acceptance depends on which command was sent.
    for (const auto& c : cases) {
        simulator.ForceReplies(c.reply, 1);
        const Ack ack = c.call(unit);
        EXPECT_EQ(ack.ok(), c.ok) << c.what << " answered " << c.reply;
        EXPECT_EQ(ack.reply(), c.reply) << c.what;
    }
}

// Real-valued readings parse as double, so "2.75" comes back as 2.75. A refusal word on a reading
// maps the same way as it does on a setting.
TEST_F(UnitOverLinkTest, ReadingsAreTheNumbersTheUnitStates) {
    simulator.ForceReplies("2.75", 1);
    EXPECT_DOUBLE_EQ(unit.MaxOutput().value(), 2.75);
    simulator.ForceReplies("Need CAL", 1);
    EXPECT_TRUE(unit.Intensity().RefusedWith(Refusal::NeedsCalibration));
    // The lamp hours' word carries the lamp type in its top bit.
    simulator.ForceReplies(std::to_string(link::cmd::kStandardLampBit | 1234), 1);
    const auto standard = unit.LampHours();
    ASSERT_TRUE(standard.ok());
    EXPECT_EQ(standard->hours, 1234);
    EXPECT_TRUE(standard->standardLamp);
    // 77 has no lamp bit set, so hours and the raw word are both 77 and standardLamp is false.
    simulator.ForceReplies("77", 1);
    const auto surface = unit.LampHours();
    EXPECT_EQ(surface->hours, 77);
    EXPECT_FALSE(surface->standardLamp);
    EXPECT_EQ(surface->word, 77);
}

TEST_F(UnitOverLinkTest, StatusReadsTheWordIntoItsFields) {
    using namespace link::cmd::status;
    // The expected fields come from UnitStatus::FromWord on the same word. This checks that the
    // call decodes through it and keeps the word unchanged, including the 256 bit.
    const int word = Alarm | LampOn | ShutterOpen | Calibrated | 256;
    simulator.ForceReplies(std::to_string(word), 1);
    const auto status = unit.Status();
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(*status, UnitStatus::FromWord(word));
    EXPECT_EQ(status->word, word);  // bits no field names kept

    // A status request can be refused like any reading; "Err" maps to Refusal::Error.
    simulator.ForceReplies("Err", 1);
    EXPECT_TRUE(unit.Status().RefusedWith(Refusal::Error));
}

TEST_F(UnitOverLinkTest, ASilentLineIsNoAnswerWithNoReplyText) {
    simulator.ForceReplies("Invalid", 1);
    EXPECT_TRUE(unit.SetIrisLevel(200).RefusedWith(Refusal::OutOfRange));
    // From here the simulator answers nothing. Each call waits out the port timeouts set in SetUp,
    // then reports noAnswer with an empty reply.
    simulator.SetSilent(true);
    // The text of the earlier answer must not pass for this call's.
    const auto ack = unit.SetIrisLevel(50);
    EXPECT_TRUE(ack.noAnswer());
    EXPECT_EQ(ack.reply(), "");
    // An integer reading on a silent line also yields noAnswer, not a parse failure of stale text.
    const auto revision = unit.IoRevision();
    EXPECT_TRUE(revision.noAnswer());
    EXPECT_EQ(revision.reply(), "");
}

TEST_F(UnitOverLinkTest, AnUnlockCodeOfOtherThanFourDigitsNeverReachesTheUnit) {
    // -1 is below 0 and 10000 and 123456 have more than four digits. Each is refused with NotSent
    // before any frame is written, which the unchanged FrameCount confirms.
    for (const int code : {-1, 10000, 123456}) {
        const std::size_t before = simulator.FrameCount();
        const auto ack = unit.Unlock(code);
        EXPECT_TRUE(ack.RefusedWith(Refusal::NotSent)) << code;
        EXPECT_EQ(simulator.FrameCount(), before) << code;
    }
    // A short code is zero-padded to four digits: 0 goes out as "PWD0000".
    unit.Unlock(0);
    EXPECT_EQ(LastCommand(), "PWD0000");
}

// The simulated unit's own answers, not forced ones: the calls agree with
// the unit on what acceptance is.
TEST_F(UnitOverLinkTest, TheUnitsOwnAnswersAreAcceptedWithTheirValues) {
    // With nothing forced, the simulator's defaults answer: board revision 23, I/O revision 11,
    // lamp compatibility 200, and an iris level of 200 refused as out of range.
    EXPECT_TRUE(unit.Status().ok());
    EXPECT_TRUE(unit.SetExposureTime(57).ok());
    EXPECT_TRUE(unit.SetIrisLevel(42).ok());
    EXPECT_TRUE(unit.SetIrisLevel(200).RefusedWith(Refusal::OutOfRange));
    EXPECT_EQ(unit.BoardRevision().value(), 23);
    EXPECT_EQ(unit.IoRevision().value(), 11);
    EXPECT_EQ(unit.LampCompatibility().value(), 200);
    EXPECT_TRUE(unit.PlcMode().ok());
    // The PLC mode set here is read back as 1, so the simulator keeps the setting between
    // commands.
    EXPECT_TRUE(unit.SetPlcMode(1).ok());
    EXPECT_EQ(unit.PlcMode().value(), 1);

    // An Unlock comes before each profile change in this sequence. One StoreStep after
    // AnnounceProfile(1) leaves exactly one stored step, and ClearProfile empties the store.
    EXPECT_TRUE(unit.Unlock(8096).ok());
    EXPECT_TRUE(unit.AnnounceProfile(1).ok());
    link::StepRecord record;
    record.exposureTenths = 10;
    record.dwellTenths = 10;
    record.levelPercent = 50;
    EXPECT_TRUE(unit.StoreStep(record).ok());
    EXPECT_EQ(simulator.StoredProfile().size(), 1u);
    EXPECT_TRUE(unit.Unlock(8096).ok());
    EXPECT_TRUE(unit.ClearProfile().ok());
    EXPECT_TRUE(simulator.StoredProfile().empty());
}

}  // namespace
}  // namespace haldra::unit
