/*
 * Drives the Rampline window's Download and Clear buttons against a simulated unit and checks
 * exactly what the unit hears and which boxes appear. Each test opens the window, unlocks it and
 * fills the step table through the shared fixture before clicking. The checks rely on Heard()
 * giving only what was sent since its last call, which is why it is sometimes called bare to empty
 * it. The cases cover a full download, where a level and a power land in a step record, refusals
 * before anything goes out, the unit answering "Invalid", and a silent unit that ends with the
 * watchdog closing the window.
 */
#include "link/commands.h"
#include "rampline_fixture.h"

namespace haldra::testing {
namespace {

// Builds a string from byte values so an expected step record can be written out byte by byte;
// each int keeps only its low eight bits when narrowed to char, so values from 128 to 255 go in as
// the same bit pattern.
std::string Record(std::initializer_list<int> bytes) {
    std::string record;
    for (const int byte : bytes) {
        record.push_back(static_cast<char>(byte));
    }
    return record;
}

// The unlock command built from the simulated unit's default unlock code; the sends these tests
// expect begin with it.
const std::string kUnlock = *link::cmd::Unlock(sim::UnitSettings{}.unlockCode);

TEST_F(RamplineTest, DownloadSendsTheStepRecordsByteForByte) {
    OpenRampline();
    Unlock();
    // Three steps and a cycle count of 2; the expected records below are one per step, in the
    // table's row order.
    FillTable({{"2.3", "1.0", "2.1"}, {"0.5", "0.5", "10.0"}, {"999.9", "12.0", "0.5"}}, "2");
    ClickRampline(rid::Download);
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Rampline download has been completed."});
    const std::vector<std::string> expected = {
        kUnlock,
        "SCD3",
        Record({0x53, 0x43, 0x53, 0x00, 0x17, 0x00, 0x0A, 0x00, 0xD2, 0x00, 0x00}),
        Record({0x53, 0x43, 0x53, 0x01, 0x05, 0x00, 0x05, 0x00, 0xE8, 0x03, 0x00}),
        Record({0x53, 0x43, 0x53, 0x02, 0x0F, 0x27, 0x78, 0x00, 0x32, 0x00, 0x00}),
    };
    // An exact match: the unlock, the SCD command and the three records, with nothing extra and
    // nothing reordered.
    EXPECT_EQ(Heard(), expected);
    // The simulated unit must have kept one stored step for each table row.
    EXPECT_EQ(unit->StoredProfile().size(), 3u);
}

TEST_F(RamplineTest, LevelsAndPowerGoIntoTheirFields) {
    // The first pass runs with the unit not calibrated, so the third column is taken as a level.
    OpenRampline([](panel::PanelState& state) { state.unitCalibrated = false; });
    Unlock();
    FillTable({{"0.5", "0.5", "50"}}, "1");
    ClickRampline(rid::Download);
    EXPECT_EQ(Heard().back(),
              Record({0x53, 0x43, 0x53, 0x00, 0x05, 0x00, 0x05, 0x00, 0x00, 0x00, 0x32}));

    // The second pass reopens the window calibrated and in power mode, with a maximum output of 5
    // and a spot area of 0.5, so the third column is a power.
    OpenRampline([](panel::PanelState& state) {
        state.unitCalibrated = true;
        state.setpointMode = panel::SetpointMode::Power;
        state.maxOutput = 5;
        state.spotArea = 0.5f;
    });
    Unlock();
    FillTable({{"0.5", "0.5", "1.50"}}, "1");
    ClickRampline(rid::Download);
    const std::string record = Heard().back();
    // Bytes 8 and 9 are joined low byte first; the power 1.50 entered above must arrive there as
    // 300.
    EXPECT_EQ(static_cast<unsigned char>(record[8]) | static_cast<unsigned char>(record[9]) << 8,
              300);
}

TEST_F(RamplineTest, AStoredValueOutsideItsFieldIsRefusedAndNothingIsSent) {
    // A hand-made settings file can hold 7000 s; the window says where and
    // shows no profile it could send.
    settings->WriteProfileInt("Table", "Line", 2);
    settings->WriteProfileInt("Table", "Intensity Mode", profiles::IntensityIrradiance);
    settings->WriteProfileString("Table", "Cycle", "1");
    // Every other field of both steps is set to 1.0, so Exp_time2 is the only value that can cause
    // the refusal.
    for (const char* key :
         {"Exp_time1", "DWell_time1", "DWell_time2", "Intensity1", "Intensity2"}) {
        settings->WriteProfileString("Table", key, "1.0");
    }
    settings->WriteProfileString("Table", "Exp_time2", "7000");
    OpenRampline();
    EXPECT_EQ(openingBoxes,
              std::vector<std::string>{"The stored Rampline profile cannot be shown. Step 2: the "
                                       "exposure time \"7000\" is outside 0.5~999.9."});
    // The refused profile leaves the table empty, so Start stays disabled and Download has no step
    // to send.
    EXPECT_EQ(rampline->state().stepCount, 0);
    EXPECT_FALSE(CellEnabled(rid::Start));
    ClickRampline(rid::Download);
    // Starting keeps only the heard commands with the given prefix; none may be a step record.
    EXPECT_TRUE(Starting(Heard(), "SCS").empty());
    EXPECT_EQ(settings->GetProfileString("Table", "Exp_time2", ""), "7000");  // kept until a save
}

TEST_F(RamplineTest, AnUnlockCodeOfOtherThanFourDigitsIsNeverSent) {
    unlockCode = 18096;  // a hand-edited setting; its last four digits must not go out
    OpenRampline();
    Unlock();
    FillTable({{"1", "1", "2"}}, "1");
    ClickRampline(rid::Download);
    // Clear checks the code as Download does, so the same refusal box appears twice, and Heard()
    // stays empty across both clicks.
    ClickRampline(rid::ClearRampline);
    EXPECT_EQ(boxes.texts(),
              (std::vector<std::string>{
                  "The unit unlock code in the settings (18096) is not a four-digit code from 0000 "
                  "to 9999. Nothing was sent.",
                  "The unit unlock code in the settings (18096) is not a four-digit code from 0000 "
                  "to 9999. Nothing was sent.",
                  "Rampline has been removed from the unit"}));
    EXPECT_TRUE(Heard().empty());
}

TEST_F(RamplineTest, RefusalsByTheUnitAreReported) {
    OpenRampline();
    Unlock();
    FillTable({{"1", "1", "2"}}, "1");

    // The forced "Invalid" reply makes the unlock fail, so Download stops after sending only the
    // unlock command.
    unit->ForceReplies("Invalid", 1);
    ClickRampline(rid::Download);
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Rampline password is incorrect!"});
    EXPECT_EQ(Heard(), std::vector<std::string>{kUnlock});

    boxes.Clear();
    unit->ForceReplies("Invalid", 1);
    // Clear gets the same refusal box, followed by its removal box.
    ClickRampline(rid::ClearRampline);
    EXPECT_EQ(boxes.texts(), (std::vector<std::string>{"Rampline password is incorrect!",
                                                       "Rampline has been removed from the unit"}));

    // The cycle count is checked only once the unit is unlocked.
    boxes.Clear();
    // Drops what Clear sent, so the check below sees only this download's commands.
    Heard();
    // With a cycle count of 0 the download stops after the unlock, before any SCD command or step
    // record.
    Enter(rid::CycleCount, "0");
    ClickRampline(rid::Download);
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Please enter the step cycle time"});
    EXPECT_EQ(Heard(), std::vector<std::string>{kUnlock});

    boxes.Clear();
    ClickRampline(rid::ClearRampline);
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Rampline has been removed from the unit"});
    // Clear needs no cycle count: after the unlock it sends SCD00.
    EXPECT_EQ(Heard(), (std::vector<std::string>{kUnlock, "SCD00"}));
}

TEST_F(RamplineTest, AnUnansweredStepRecordEndsInTheWatchdogClosingTheWindow) {
    OpenRampline();
    Unlock();
    FillTable({{"1", "1", "2"}}, "1");
    // The unit stays silent for SCS commands, so the step record goes unanswered and the window
    // shows its no-response box and sets noResponseSeen.
    unit->SetSilentFor({"SCS"});
    ClickRampline(rid::Download);
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"No response from the unit."});
    EXPECT_TRUE(rampline->state().noResponseSeen);
    // The watchdog is fired by hand; with noResponseSeen set it shows its closing box and hides
    // the window.
    rampline->FireTimer(profiles::kWatchdogTimer);
    EXPECT_EQ(boxes.texts().back(), "No response from unit. Rampline window will be closed");
    EXPECT_FALSE(rampline->isVisible());
}

// The window's timers run under a box: the watchdog's own box waits until
// the one already up is answered, never stacked on it.
TEST_F(RamplineTest, TheWatchdogsBoxWaitsForTheBoxAlreadyUp) {
    OpenRampline();
    // Set directly so that the watchdog, once fired, takes its closing path.
    rampline->state().noResponseSeen = true;
    std::vector<ui::MessageBoxCall> calls;
    // The responder fires the watchdog from inside the first box while it is still up; the closing
    // box must not appear then, so only one call is recorded and the window stays visible.
    ui::SetMessageBoxResponder([&](const ui::MessageBoxCall& call) {
        calls.push_back(call);
        rampline->FireTimer(profiles::kWatchdogTimer);
        return ui::IdOk;
    });
    TypeInto(rid::Password, "1111");
    ClickRampline(rid::Unlock);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(rampline->isVisible());
    // Fired again with no box up, the watchdog now shows its box and closes the window.
    rampline->FireTimer(profiles::kWatchdogTimer);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].text, "No response from unit. Rampline window will be closed");
    // boxesUnder counts the boxes already open when each one appeared; zero for each means none
    // was stacked.
    for (const auto& call : calls) {
        EXPECT_EQ(call.boxesUnder, 0) << call.text;
    }
    EXPECT_FALSE(rampline->isVisible());
}

}  // namespace
}  // namespace haldra::testing
