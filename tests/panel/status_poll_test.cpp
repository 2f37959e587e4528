// What the window makes of each status word, against the unit's double:
// the word is the unit's, the indicators and buttons the window's.
#include "tests/panel/double_fixture.h"

namespace haldra::testing {
namespace {

// One row of the parameter table: the word the double answers with, and what the window must show
// after reading it.
struct StatusCase {
    int word;
    // Indicators, in order: alarm on/off, lamp on/off, shutter open/close,
    // calibration yes/no, exposure fault/pass.
    std::vector<std::string> leds;
    // Whether Lamp On, Lamp Off and Clear Alarm are enabled once the word has been read.
    bool lampOnButton, lampOffButton, clearAlarmButton;
    std::string message;  // shown once, empty for none
};

// Googletest prints a failing parameter with this function, so a failure names only its word, e.g.
// "word 86", rather than the whole row.
void PrintTo(const StatusCase& c, std::ostream* out) {
    *out << "word " << c.word;
}

// The strings the fixture's Led helper is compared against, one per indicator colour and state.
const std::string kGrey = "grey", kRed = "red, lit", kGreen = "green, lit", kYellow = "yellow, lit";

// Each row runs on its own fixture, so it starts from a fresh window and double.
class StatusWordTest : public UnitDoubleTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusWordTest, ShowsTheWordOnIndicatorsAndButtons) {
    const StatusCase& c = GetParam();
    // Connect makes assertions of its own; ASSERT_NO_FATAL_FAILURE ends this test when one of them
    // fails, before the forced word is sent.
    ASSERT_NO_FATAL_FAILURE(Connect());
    // The double answers status requests with this word, so the GetStatus click reads exactly it.
    unit->forcedWord = c.word;
    ClickAndRun(id::GetStatus);

    const int leds[] = {id::AlarmOnLed,     id::AlarmOffLed,      id::LampOnLed,
                        id::LampOffLed,     id::ShutterOpenLed,   id::ShutterCloseLed,
                        id::CalibratedLed,  id::NotCalibratedLed, id::ExposureFaultLed,
                        id::ExposurePassLed};
    // The bound is the row's own count, so a row with fewer entries checks only the leading
    // indicators; this array lists all ten in the order the StatusCase comment gives, so each
    // row's list must follow it.
    for (std::size_t i = 0; i < c.leds.size(); ++i) {
        EXPECT_EQ(Led(leds[i]), c.leds[i]) << "indicator " << leds[i];
    }
    EXPECT_EQ(Enabled(id::LampOn), c.lampOnButton);
    EXPECT_EQ(Enabled(id::LampOff), c.lampOffButton);
    EXPECT_EQ(Enabled(id::ClearAlarm), c.clearAlarmButton);
    // This confirms that the window stored the very word the double sent, not only that it drew
    // the indicators.
    EXPECT_EQ(window->state().lastStatusWord, c.word);
    if (c.message.empty()) {
        EXPECT_TRUE(boxes.calls().empty()) << boxes.summary();
    } else {
        ASSERT_EQ(boxes.texts(), std::vector<std::string>{c.message});
        EXPECT_EQ(boxes.calls()[0].caption, "Error");
        // The condition persists, the message does not come again.
        ClickAndRun(id::GetStatus);
        EXPECT_EQ(boxes.calls().size(), 1u);
        EXPECT_FALSE(Enabled(id::LampOn));
    }
}

// Words 1 and 129 give the same bulb message and enable Clear Alarm, and their rows differ only in
// the exposure fault/pass pair. Word 128 lights only exposure fault and still leaves Lamp On
// usable.
INSTANTIATE_TEST_SUITE_P(
    Words, StatusWordTest,
    ::testing::Values(
        StatusCase{0,
                   {kGrey, kGreen, kGrey, kRed, kGrey, kGreen, kGrey, kRed, kGrey, kGreen},
                   true,
                   false,
                   false,
                   ""},
        StatusCase{2,
                   {kGrey, kGreen, kYellow, kGrey, kGrey, kGreen, kGrey, kRed, kGrey, kGreen},
                   false,
                   false,
                   false,
                   ""},
        StatusCase{18,
                   {kGrey, kGreen, kGreen, kGrey, kGrey, kGreen, kGrey, kRed, kGrey, kGreen},
                   false,
                   true,
                   false,
                   ""},
        StatusCase{86,
                   {kGrey, kGreen, kGreen, kGrey, kGreen, kGrey, kGreen, kGrey, kGrey, kGreen},
                   false,
                   true,
                   false,
                   ""},
        StatusCase{1,
                   {kRed, kGrey, kGrey, kRed, kGrey, kGreen, kGrey, kRed, kGrey, kGreen},
                   false,
                   false,
                   true,
                   "Bulb error - Please check lamp."},
        StatusCase{8,
                   {kGrey, kGreen, kGrey, kRed, kGrey, kGreen, kGrey, kRed, kGrey, kGreen},
                   false,
                   false,
                   false,
                   "Shutter homing error has occured. The lamp will be turned off"},
        StatusCase{129,
                   {kRed, kGrey, kGrey, kRed, kGrey, kGreen, kGrey, kRed, kRed, kGrey},
                   false,
                   false,
                   true,
                   "Bulb error - Please check lamp."},
        StatusCase{128,
                   {kGrey, kGreen, kGrey, kRed, kGrey, kGreen, kGrey, kRed, kRed, kGrey},
                   true,
                   false,
                   false,
                   ""}));

// The same ready lamp is read twice, first calibrated and then uncalibrated, to show which of the
// iris and setpoint controls the window hands the operator.
TEST_F(UnitDoubleTest, CalibratedReadyUnitIsDrivenBySetPoint) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    unit->forcedWord = 82;  // calibrated, lamp on and warm
    ClickAndRun(id::GetStatus);
    EXPECT_FALSE(Enabled(id::IrisLevel));
    EXPECT_FALSE(Enabled(id::IrisUp));
    EXPECT_TRUE(Enabled(id::Setpoint));
    EXPECT_TRUE(Enabled(id::SetpointUp));
    EXPECT_TRUE(Enabled(id::ExposureTime));
    // First time ready: the lamp hours are read.
    EXPECT_TRUE(Enabled(id::GetLampHours));

    unit->forcedWord = 18;  // the same, uncalibrated
    ClickAndRun(id::GetStatus);
    EXPECT_TRUE(Enabled(id::IrisLevel));
    // Without calibration the setpoint and output fields are cleared as well as greyed, and the
    // Use Power popup entry is withdrawn.
    EXPECT_FALSE(Enabled(id::Setpoint));
    EXPECT_EQ(Text(id::Setpoint), "");
    EXPECT_EQ(Text(id::MaxOutput), "");
    EXPECT_FALSE(window->IsMenuItemEnabledByPosition(panel::menu::Popup, panel::menu::UsePower));
}

TEST_F(UnitDoubleTest, KeywordReplyToPollChangesNothing) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    const std::string before = Led(id::CalibratedLed);
    // The double refuses only the next Status command; the poll must then leave the indicators as
    // they were and keep the session open.
    unit->refuseNext["Status"] = unit::Refusal::Error;
    ClickAndRun(id::GetStatus);
    EXPECT_EQ(Led(id::CalibratedLed), before);
    EXPECT_TRUE(window->state().connected);
}

}  // namespace
}  // namespace haldra::testing
