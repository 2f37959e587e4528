/*
 * Checks the panel's typed fields and their buttons against the simulated unit. Each field is
 * checked on Enter: it shows yellow while edited, red with its range hint when refused, and white
 * once a value from the unit is written back. Set and the step buttons send a set command followed
 * by a get. Heard() returns what the unit received since its last call, so a bare call discards
 * earlier traffic. IrisTest connects an uncalibrated unit with the lamp ready before each test,
 * PanelTest tests connect themselves, and boxes records the message boxes shown.
 */
#include "panel_fixture.h"

namespace haldra::testing {
namespace {

using Commands = std::vector<std::string>;
// Field backgrounds: white for a clean field, yellow for an edit not yet sent, red for a refused
// entry.
const QColor kWhite(255, 255, 255), kYellow(255, 255, 0), kRed(255, 0, 0);

// Uncalibrated and warm: the iris level drives the unit.
class IrisTest : public PanelTest {
  protected:
    // Starts from the base simulator settings and clears only the unit's calibration, so every
    // other default stays as PanelTest has it.
    sim::SimulatorConfig SimulatorSetup() override {
        auto config = PanelTest::SimulatorSetup();
        config.unit.calibrated = false;
        return config;
    }
    // The base setup runs under ASSERT_NO_FATAL_FAILURE, so if it fails the test stops before the
    // connect is tried.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(PanelTest::SetUp());
        ASSERT_TRUE(ConnectWithLampReady());
    }
};

TEST_F(IrisTest, TypedLevelIsCheckedOnEnterAndSentBySet) {
    Type(id::IrisLevel, "55");
    EXPECT_EQ(FieldBackground(id::IrisLevel), kYellow);
    EXPECT_EQ(Description(id::IrisLevel), "Edited, not sent yet");
    // Enter only checks the value. Set becomes usable, but the field stays yellow because nothing
    // has reached the unit yet.
    PressEnter(id::IrisLevel);
    EXPECT_TRUE(Enabled(id::SetIris));
    EXPECT_EQ(FieldBackground(id::IrisLevel), kYellow);
    // Set sends SIL with the number and then reads the level back with GIL. The field turns white
    // only after that read.
    ClickAndRun(id::SetIris);
    EXPECT_EQ(Heard(), (Commands{"SIL55", "GIL"}));
    EXPECT_EQ(Text(id::IrisLevel), "55");
    EXPECT_EQ(window->state().lastIrisText, "55");
    EXPECT_EQ(window->state().irisEditState, panel::EditClean);
    EXPECT_EQ(FieldBackground(id::IrisLevel), kWhite);
    EXPECT_EQ(Description(id::IrisLevel), "");
    EXPECT_FALSE(Enabled(id::SetIris));
}

TEST_F(IrisTest, RefusedValuesShowTheRangeAndTheLastConfirmedLevel) {
    // 101 is one past the top, so Enter replaces the number with the range hint and Set stays
    // disabled.
    Type(id::IrisLevel, "101");
    PressEnter(id::IrisLevel);
    EXPECT_EQ(Text(id::IrisLevel), "1~100");
    EXPECT_EQ(FieldBackground(id::IrisLevel), kRed);
    EXPECT_EQ(Description(id::IrisLevel), "Rejected: enter a value within 1~100");
    EXPECT_FALSE(Enabled(id::SetIris));
    Type(id::IrisLevel, "7");
    EXPECT_EQ(FieldBackground(id::IrisLevel), kYellow);

    // Stepping past the end is refused before anything is sent.
    window->SetItemText(id::IrisLevel, "100");
    // A step up from 100 would give 101. The box is shown, nothing is sent, and the field goes
    // back to 50, the level last confirmed.
    ClickAndRun(id::IrisUp);
    EXPECT_EQ(boxes.texts(),
              std::vector<std::string>{"Value is outside allowable range! (1% - 100%)"});
    EXPECT_EQ(Text(id::IrisLevel), "50");
    window->SetItemText(id::IrisLevel, "0");
    // From 0 a step of one gives 1, the bottom of the range, so SIL1 is sent.
    ClickAndRun(id::IrisUp);
    EXPECT_EQ(Heard(), (Commands{"SIL1", "GIL"}));

    // The unit refuses: message, field back to what it confirmed.
    boxes.Clear();
    // Only the next reply is forced. The refusal shows the range box and restores 1, the level the
    // unit confirmed on the previous step, and the link stays up.
    unit->ForceReplies("Invalid", 1);
    window->SetItemText(id::IrisLevel, "30");
    window->EnableItem(id::SetIris, true);
    ClickAndRun(id::SetIris);
    EXPECT_EQ(boxes.texts(),
              std::vector<std::string>{"Value is outside allowable range! (1% - 100%)"});
    EXPECT_EQ(Text(id::IrisLevel), "1");
    EXPECT_TRUE(window->state().connected);
    // An EXP reply to the step also leaves the field at 1 and adds no second box: the call count
    // is still the one from the Invalid reply.
    unit->ForceReplies("EXP", 1);
    window->SetItemText(id::IrisLevel, "30");
    ClickAndRun(id::IrisDown);
    EXPECT_EQ(Text(id::IrisLevel), "1");
    EXPECT_EQ(boxes.calls().size(), 1u);
}

TEST_F(IrisTest, TypingOverARangeHintStartsANewValueAndOnlyWholeNumbersCount) {
    // 1000 is above 999.9, so Enter puts the hint in place of the number.
    Type(id::ExposureTime, "1000");
    PressEnter(id::ExposureTime);
    ASSERT_EQ(Text(id::ExposureTime), "0.2~999.9");
    // The operator types on, the cursor at the end of the hint.
    QTest::keyClicks(window->Item(id::ExposureTime), "7");
    // The typed digit replaces the hint instead of being appended to it.
    EXPECT_EQ(Text(id::ExposureTime), "7");
    EXPECT_EQ(FieldBackground(id::ExposureTime), kYellow);
    // Each entry fails as a whole: the hint plus a digit, trailing letters, a comma as the decimal
    // mark, and inf. None is taken as a numeric prefix or a special float.
    for (const char* typed : {"0.2~999.97", "7abc", "2,5", "inf"}) {
        SCOPED_TRACE(typed);
        Type(id::ExposureTime, typed);
        PressEnter(id::ExposureTime);
        EXPECT_EQ(Text(id::ExposureTime), "0.2~999.9");
        EXPECT_FALSE(Enabled(id::SetExposure));
    }
    Type(id::IrisLevel, "42abc");
    PressEnter(id::IrisLevel);
    EXPECT_EQ(Text(id::IrisLevel), "1~100");
    // None of the refused entries reached the unit.
    EXPECT_TRUE(Heard().empty());
}

TEST_F(IrisTest, AValueThatTheProgramWritesClearsARefusal) {
    struct Case {
        int field;
        const char* refused;
        int writer;  // a button whose work writes the field
    };
    // Each case first gets the field refused (red), then presses a button whose work writes the
    // field. That write must clear both the red and the description.
    for (const Case& c :
         {Case{id::IrisLevel, "101", id::GetIris}, Case{id::IrisLevel, "0", id::IrisUp},
          Case{id::ExposureTime, "1000", id::GetExposure},
          Case{id::ExposureTime, "0", id::ExposureUp}}) {
        SCOPED_TRACE(std::to_string(c.field) + " " + c.refused);
        Type(c.field, c.refused);
        PressEnter(c.field);
        ASSERT_EQ(FieldBackground(c.field), kRed);
        boxes.Clear();
        ClickAndRun(c.writer);
        EXPECT_EQ(FieldBackground(c.field), kWhite) << Boxes();
        EXPECT_EQ(Description(c.field), "");
        EXPECT_NE(Text(c.field).find('~'), 0u);
    }
    // After all four cases neither field is left in an edited state.
    EXPECT_EQ(window->state().irisEditState, panel::EditClean);
    EXPECT_EQ(window->state().exposureEditState, panel::EditClean);
}

TEST_F(IrisTest, ExposureTimeStepsAndSetsInTenths) {
    struct Case {
        const char* field;
        int button;
        const char* sent;  // nullptr: refused with the range message
    };
    // The step is one second and values are sent in tenths. An empty field counts as 0, so Up
    // gives 1.0 s and sends STM10. 999.5 + 1 passes 999.9 and 1.0 − 1 falls below 0.2, so both are
    // refused. 1.2 − 1 is 0.2, which sends STM2. 1.05 + 1 is 2.05, which is cut to STM20.
    const Case cases[] = {
        {"", id::ExposureUp, "STM10"},      {"", id::ExposureDown, nullptr},
        {"999.5", id::ExposureUp, nullptr}, {"1.0", id::ExposureDown, nullptr},
        {"1.2", id::ExposureDown, "STM2"},  {"1.05", id::ExposureUp, "STM20"},
    };
    for (const auto& c : cases) {
        boxes.Clear();
        window->SetItemText(id::ExposureTime, c.field);
        // The button is enabled by hand so the click reaches its handler whatever the field's edit
        // state.
        window->EnableItem(c.button, true);
        ClickAndRun(c.button);
        const auto heard = Heard();
        if (c.sent == nullptr) {
            EXPECT_TRUE(heard.empty()) << c.field;
            EXPECT_EQ(boxes.texts(),
                      std::vector<std::string>{"Value is outside allowable range! (0.2s - 999.9s)"})
                << c.field;
        } else {
            EXPECT_EQ(heard, (Commands{c.sent, "GTM"})) << c.field;
        }
    }
    // Set cuts to tenths rather than rounding: 0.25 becomes STM2 and 12.34 becomes STM123.
    for (const auto& [typed, sent] :
         {std::pair{"0.7", "STM7"}, std::pair{"0.25", "STM2"}, std::pair{"12.34", "STM123"}}) {
        window->SetItemText(id::ExposureTime, typed);
        window->EnableItem(id::SetExposure, true);
        ClickAndRun(id::SetExposure);
        EXPECT_EQ(Heard().front(), sent);
    }
    Type(id::ExposureTime, "1000");
    PressEnter(id::ExposureTime);
    EXPECT_EQ(Text(id::ExposureTime), "0.2~999.9");
    // 999.9 is the top of the range, so Enter accepts it.
    Type(id::ExposureTime, "999.9");
    PressEnter(id::ExposureTime);
    EXPECT_TRUE(Enabled(id::SetExposure));
}

// The forced reply equals the last status word, so the first Get drops it and still shows the
// unit's level, 50. The drop happens only once, so the same reply to a second Get is taken as the
// level.
TEST_F(PanelTest, EchoOfTheStatusWordIsDroppedOnce) {
    ASSERT_TRUE(ConnectToUnit());
    const std::string word = std::to_string(window->state().lastStatusWord);
    unit->ForceReplies(word, 1);
    ClickAndRun(id::GetIris);
    EXPECT_EQ(Text(id::IrisLevel), "50");
    EXPECT_TRUE(window->state().connected);
    unit->ForceReplies(word, 1);
    ClickAndRun(id::GetIris);
    EXPECT_EQ(Text(id::IrisLevel), word);
}

TEST_F(PanelTest, PowerModeConvertsThroughTheLightGuide) {
    ASSERT_TRUE(ConnectWithLampReady());
    // Switching to power reads the mode and the power set point (GMP, GPW) and stores 1 under
    // Configuration/Setpoint.
    Menu(id::MenuUsePower);
    Idle();
    EXPECT_EQ(Heard(), (Commands{"GMP", "GPW"}));
    EXPECT_EQ(settings->GetProfileInt("Configuration", "Setpoint", 0), 1);
    EXPECT_EQ(Text(id::SetpointLabel), "Power Set Point");
    EXPECT_EQ(Text(id::ReadingLabel), " Power Reading");
    // 20 W/cm² over a 5 mm guide (0.19635 cm²), cut to two decimals.
    EXPECT_EQ(Text(id::MaxOutput), "3.92");
    EXPECT_EQ(Text(id::Setpoint), "0.39");
    EXPECT_TRUE(Enabled(id::SetSetpoint));  // power reads leave Set usable
    EXPECT_FALSE(window->IsMenuItemEnabledByPosition(panel::menu::Popup, panel::menu::UsePower));
    EXPECT_TRUE(
        window->IsMenuItemEnabledByPosition(panel::menu::Popup, panel::menu::UseIrradiance));

    // Up beyond the maximum is refused and the unit's value read again.
    window->SetItemText(id::Setpoint, "3.50");
    // 3.50 plus the step of one would be 4.50, above 3.92. The box is shown and only GPW is sent,
    // which reads the value back as 0.39.
    ClickAndRun(id::SetpointUp);
    EXPECT_EQ(boxes.texts(),
              std::vector<std::string>{"Value is outside allowable range! The minimun power "
                                       "value is 0.25W, The maximum power value is 3.92W"});
    EXPECT_EQ(Heard(), Commands{"GPW"});
    EXPECT_EQ(Text(id::Setpoint), "0.39");
    // From 0.39 the same step gives 1.39, which is within range, so SPW1.39 is sent and then read
    // back.
    ClickAndRun(id::SetpointUp);
    EXPECT_EQ(Heard(), (Commands{"SPW1.39", "GPW"}));
    EXPECT_EQ(Text(id::Setpoint), "1.39");

    // Back in irradiance mode the maximum is 20.00 again and the stored setting returns to 0.
    Menu(id::MenuUseIrradiance);
    Idle();
    EXPECT_EQ(Text(id::MaxOutput), "20.00");
    EXPECT_EQ(settings->GetProfileInt("Configuration", "Setpoint", 1), 0);
}

TEST_F(PanelTest, SwitchToPowerRaisesASetPointBelowTheFloor) {
    ASSERT_TRUE(ConnectWithLampReady());
    Menu(id::MenuUsePower);
    Idle();
    Heard();
    struct Case {
        const char* reply;
        bool raised;
    };
    // 0.249 is held as a little less than 0.249 and so counts as below.
    for (const Case& c : {Case{"0.2", true}, Case{"0.249", true}, Case{"0.25", false}}) {
        // The flag is set for each case, so every Get is checked against the 0.25 W floor. A value
        // below it is raised by sending SPW0.25 and reading the set point again.
        window->state().powerFloorPending = true;
        unit->ForceReplies(c.reply, 1);
        ClickAndRun(id::GetSetpoint);
        const Commands expected = c.raised ? Commands{"GPW", "SPW0.25", "GPW"} : Commands{"GPW"};
        EXPECT_EQ(Heard(), expected) << c.reply;
    }
}

TEST_F(PanelTest, ReadingsOfTheUnitTakeNoTyping) {
    ASSERT_TRUE(ConnectWithLampReady());
    // For each reading field: typed keys change nothing, the field stays enabled unless it is
    // empty, and it is left out of the Tab order.
    for (const int reading : {id::LampType, id::LampHours, id::MaxOutput, id::LightGuide,
                              id::IntensityReading, id::Dose, id::CalibrationHours}) {
        SCOPED_TRACE(reading);
        auto& edit = Control<QLineEdit>(reading);
        const std::string before = Text(reading);
        edit.setFocus();
        QTest::keyClicks(&edit, "99XYZ");
        EXPECT_EQ(Text(reading), before);
        EXPECT_TRUE(edit.isEnabled() || before.empty());  // readable, not greyed
        EXPECT_FALSE(edit.focusPolicy() & Qt::TabFocus);
    }
}

TEST_F(PanelTest, CalibrationHoursOfAGarbledCounterStayInRange) {
    ASSERT_TRUE(ConnectToUnit());
    struct Case {
        const char* counter;
        const char* hours;
        const char* shown;
    };
    // The expectations match the counter minus the lamp hours, held to the int range. 500 −
    // (−2147483648) passes the top and shows 2147483647, while −2147483648 − 200 stays at
    // −2147483648.
    for (const Case& c :
         {Case{"2147483647", "0", "2147483647"}, Case{"-2147483648", "200", "-2147483648"},
          Case{"500", "-2147483648", "2147483647"}}) {
        window->SetItemText(id::LampHours, c.hours);
        unit->ForceReplies(c.counter, 1);
        EXPECT_TRUE(window->panel().lamp.ReadCalibrationHours());
        EXPECT_EQ(Text(id::CalibrationHours), c.shown) << c.counter << " " << c.hours;
    }
}

TEST_F(PanelTest, DisabledFocusedButtonLeavesTheFieldsAlone) {
    ASSERT_TRUE(ConnectWithLampReady());
    // The light guide's Get sits just before the set point in the tab order.
    window->SetFocusTo(id::GetLightGuide);
    ASSERT_TRUE(window->ItemHasFocus(id::GetLightGuide));
    // Clicking the focused Get must not pass the focus on to the set point and select its text,
    // which would start an edit. The following Get then finds the set point clean.
    ClickAndRun(id::GetLightGuide);
    EXPECT_FALSE(window->ItemHasFocus(id::Setpoint));
    EXPECT_FALSE(Control<QLineEdit>(id::Setpoint).hasSelectedText());
    ClickAndRun(id::GetSetpoint);
    EXPECT_EQ(window->state().setpointEditState, panel::EditClean);
}

TEST_F(PanelTest, SetPointSetChecksBoundsAndRefusals) {
    ASSERT_TRUE(ConnectToUnit());
    Heard();
    // Irradiance, maximum 20.00: the low bound is refused before sending.
    window->SetItemText(id::Setpoint, "0.49");
    window->EnableItem(id::SetSetpoint, true);
    ClickAndRun(id::SetSetpoint);
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_EQ(boxes.calls()[0].caption, "Error");
    EXPECT_EQ(boxes.calls()[0].text,
              "Value is outside allowable range! The minimum irradiance value is 0.5W/cm2. The "
              "maximum irradiance value is20.00W/cm\u00b2");
    EXPECT_EQ(Heard(), Commands{"GIR"});

    window->SetItemText(id::Setpoint, "0.50");
    window->EnableItem(id::SetSetpoint, true);
    ClickAndRun(id::SetSetpoint);
    // The value is sent with the two decimals as typed, then read back. Set disables again once
    // the field matches.
    EXPECT_EQ(Heard(), (Commands{"SIR0.50", "GIR"}));
    EXPECT_EQ(Text(id::Setpoint), "0.50");
    EXPECT_FALSE(Enabled(id::SetSetpoint));

    boxes.Clear();
    // A Need CAL reply brings up the calibration box and puts back 0.50, the last value the unit
    // confirmed.
    unit->ForceReplies("Need CAL", 1);
    window->SetItemText(id::Setpoint, "3.00");
    window->EnableItem(id::SetSetpoint, true);
    ClickAndRun(id::SetSetpoint);
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Please calibrate the unit! "});
    EXPECT_EQ(Text(id::Setpoint), "0.50");
}

TEST_F(PanelTest, SetPointEnterCheckFollowsModeAndMaximum) {
    ASSERT_TRUE(ConnectWithLampReady());
    struct Case {
        const char* typed;
        const char* shown;
        bool accepted;
    };
    // In irradiance mode Enter accepts 0.5 to 20.00 and shows the value with two decimals, so
    // 20.0005 shows as 20.00. Refused entries show the hint and turn red.
    const Case cases[] = {{"0.4", "0.5~20.00", false},
                          {"0.5", "0.50", true},
                          {"20.0005", "20.00", true},
                          {"21", "0.5~20.00", false},
                          {"abc", "0.5~20.00", false}};
    for (const auto& c : cases) {
        Type(id::Setpoint, c.typed);
        PressEnter(id::Setpoint);
        EXPECT_EQ(Text(id::Setpoint), c.shown) << c.typed;
        EXPECT_EQ(Enabled(id::SetSetpoint), c.accepted) << c.typed;
        EXPECT_EQ(FieldBackground(id::Setpoint), c.accepted ? kYellow : kRed) << c.typed;
    }
}

TEST_F(PanelTest, DoseIsExposureTimeTimesSetPoint) {
    ASSERT_TRUE(ConnectToUnit());
    window->SetItemText(id::ExposureTime, "10.0");
    window->SetItemText(id::Setpoint, "2.50");
    // Dose is exposure time times set point, shown with three decimals: 10.0 × 2.50 gives 25.000.
    ClickAndRun(id::ComputeDose);
    EXPECT_EQ(Text(id::Dose), "25.000");
    // With a set point that is not finite, the dose is not recomputed, so the earlier 25.000
    // stays.
    window->SetItemText(id::Setpoint, "INF");
    window->SetItemText(id::ExposureTime, "1.0");
    ClickAndRun(id::ComputeDose);
    EXPECT_EQ(Text(id::Dose), "25.000");
}

}  // namespace
}  // namespace haldra::testing
