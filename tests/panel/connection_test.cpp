/*
 * Drives the panel through connecting, disconnecting and losing the unit. The PanelTest fixture
 * supplies a simulated unit that records the commands it hears and a recorder of message boxes.
 * Each test clicks or polls, lets the queued work run, then checks the command sequence, field
 * texts, LEDs, enabled controls and the saved port setting. Derived fixtures seed stored settings
 * or add a simulator port before the window is built, and the start-up tests read these back.
 */
#include "app/builtin_simulator.h"
#include "panel_fixture.h"

namespace haldra::testing {
namespace {

using Commands = std::vector<std::string>;

TEST_F(PanelTest, ConnectReadsTheUnitIntoThePanelAndStartsPolling) {
    ASSERT_TRUE(ConnectToUnit());
    // The full connect sequence in order, so any read that is added, dropped or moved shows up
    // here.
    EXPECT_EQ(Heard(), (Commands{"CONN", "LOC", "GLG", "GUS", "CLH", "GLH", "GIL", "GTM", "GIR",
                                 "GMP", "GLH", "VEB", "VIO"}));
    EXPECT_TRUE(boxes.calls().empty()) << Boxes();
    EXPECT_EQ(Text(id::LightGuide), "5.00");
    EXPECT_EQ(Text(id::IrisLevel), "50");
    EXPECT_EQ(Text(id::ExposureTime), "5.0");
    EXPECT_EQ(Text(id::Setpoint), "2.00");
    EXPECT_EQ(Text(id::MaxOutput), "20.00");
    EXPECT_EQ(Text(id::LampType), "Standard");
    EXPECT_EQ(Text(id::LampHours), "116");
    EXPECT_EQ(Text(id::CalibrationHours), "496");  // counter 500 - 116 hours + 112
    EXPECT_EQ(Led(id::LampOffLed), "red, lit");
    EXPECT_EQ(Led(id::CalibratedLed), "green, lit");
    EXPECT_FALSE(Enabled(id::Connect));
    EXPECT_TRUE(Enabled(id::Disconnect));
    EXPECT_TRUE(window->IsItemChecked(id::ExposureTimer));
    EXPECT_TRUE(window->IsTimerRunning(panel::kPollTimer));
    EXPECT_TRUE(window->IsMenuItemEnabledByPosition(panel::menu::Popup, panel::menu::Rampline));
    // The port is remembered only once the unit has answered.
    EXPECT_EQ(settings->GetProfileInt("Configuration", "COM Port", 0), kSimulatorPort);

    // Once connected, a poll tick asks only for the status word.
    Poll();
    EXPECT_EQ(Heard(), Commands{"GUS"});
}

TEST_F(PanelTest, ConnectFailuresLeaveThePanelClosed) {
    // The forced error reply fails the handshake, so the session must not be kept.
    unit->ForceReplies("Err", 1);
    window->ComboSetCurSel(id::PortList, PortIndex(kSimulatorPort));
    ClickAndRun(id::Connect);
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_EQ(boxes.calls()[0].text,
              "No response from Haldra. check connections and/or COM port.\r\n Then reconnect "
              "after closing this window");
    EXPECT_FALSE(window->port().isOpen());
    EXPECT_TRUE(Enabled(id::Connect));
    // No port is saved, since the unit never answered.
    EXPECT_EQ(settings->GetProfileInt("Configuration", "COM Port", 0), 0);

    boxes.Clear();
    unit->Vanish();  // the port cannot be opened any more
    ClickAndRun(id::Connect);
    // The message names the mapped link in the ports folder and says it is gone, unlike the advice
    // given for a port name that was never listed.
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{
                                 "Connot open selected COM, try again\n\n" +
                                 (home.portsFolder() / "com5").string() +
                                 " is gone: the adapter was unplugged or its link points nowhere. "
                                 "Plug it in and open the port list again."});
    EXPECT_FALSE(window->state().sessionOpen);
}

TEST_F(PanelTest, DisconnectTakesLeaveAndResetsThePanel) {
    ASSERT_TRUE(ConnectToUnit());
    // Drops the connect commands so the next check sees only the disconnect sequence.
    Heard();
    ClickAndRun(id::Disconnect);
    EXPECT_EQ(Heard(), (Commands{"ULOC", "GUS", "DCON"}));
    EXPECT_TRUE(boxes.calls().empty()) << Boxes();
    EXPECT_FALSE(window->port().isOpen());
    EXPECT_TRUE(Enabled(id::Connect));
    EXPECT_FALSE(Enabled(id::Disconnect));
    EXPECT_FALSE(window->IsTimerRunning(panel::kPollTimer));
    // The LED goes grey once the session ends, while the field texts are left alone.
    EXPECT_EQ(Led(id::LampOffLed), "grey");
    // The fields keep their last texts.
    EXPECT_EQ(Text(id::IrisLevel), "50");

    // A second connection works from scratch.
    ASSERT_TRUE(ConnectToUnit());
}

TEST_F(PanelTest, SilentUnitTearsTheConnectionDown) {
    ASSERT_TRUE(ConnectToUnit());
    unit->SetSilent(true);
    // A single poll without a reply is enough to close the connection and tell the operator once.
    Poll();
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"No response from unit"});
    EXPECT_EQ(boxes.calls()[0].caption, "Information");
    // Walks the LED ids from AlarmOnLed to ExposureLed, so it relies on those ids being
    // consecutive.
    for (int led = id::AlarmOnLed; led <= id::ExposureLed; ++led) {
        EXPECT_EQ(Led(led), "grey") << led;
    }
    EXPECT_TRUE(Enabled(id::Connect));
    EXPECT_FALSE(Enabled(id::Disconnect));
    EXPECT_FALSE(Enabled(id::GetIris));
    EXPECT_FALSE(window->port().isOpen());
    EXPECT_FALSE(window->state().connected);
    // Polling ticks now only count.
    Poll();
    EXPECT_EQ(boxes.calls().size(), 1u);
}

TEST_F(PanelTest, VanishedDeviceIsALostConnectionAndComesBack) {
    ASSERT_TRUE(ConnectToUnit());
    unit->Vanish();
    Poll();
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"No response from unit"});
    // Reappear must give the unit back a device before the second connect can open it.
    ASSERT_FALSE(unit->Reappear().empty());
    ASSERT_TRUE(ConnectToUnit());
}

class PanelWithSavedSettingsTest : public PanelTest {
  protected:
    // Stored before the window is built: setpoint mode 1 and the simulator's port.
    void PrepareSettings(ui::Settings& stored) override {
        stored.WriteProfileInt("Configuration", "Setpoint", 1);
        stored.WriteProfileInt("Configuration", "COM Port", kSimulatorPort);
    }
};

TEST_F(PanelWithSavedSettingsTest, StartsWithTheStoredModeAndPort) {
    // Mode 1 switches the labels to power rather than irradiance.
    EXPECT_EQ(Text(id::SetpointLabel), "Power Set Point");
    EXPECT_EQ(Text(id::MaxOutputUnit), " (W) ");
    EXPECT_EQ(window->ComboGetCurSel(id::PortList), PortIndex(kSimulatorPort));
    // Every unit control starts disabled, the session menu items greyed.
    EXPECT_FALSE(Enabled(id::Disconnect));
    EXPECT_FALSE(Enabled(id::LampOn));
    EXPECT_FALSE(window->IsMenuItemEnabledByPosition(panel::menu::Popup, panel::menu::Rampline));
}

TEST_F(PanelWithSavedSettingsTest, SavedPortFollowsEveryConnect) {
    // The same unit also answers as COM3.
    home.MapPort(3, unit->slavePath());
    // The port list is filled again so that the new COM3 entry is offered.
    window->panel().connection.FillPortList();
    // Alternating ports shows that the setting follows each successful connect, not only the first
    // one.
    for (const int port : {3, kSimulatorPort, 3, kSimulatorPort}) {
        ASSERT_TRUE(ConnectToUnit(port));
        EXPECT_EQ(settings->GetProfileInt("Configuration", "COM Port", 0), port);
        ClickAndRun(id::Disconnect);
    }
}

// The built-in simulator: listed and preselected, never stored, and never
// a link in the operator's device-map folder.
class PanelWithSimulatorPortTest : public PanelTest {
  protected:
    static constexpr int kBuiltinPort = 99;
    static constexpr int kAbsentPort = 120;  // the operator's unit, not plugged in
    void PrepareSettings(ui::Settings& stored) override {
        stored.WriteProfileInt("Configuration", "COM Port", kAbsentPort);
    }
    // Adds port 99 on the unit's device through the window itself, so no link is written to the
    // ports folder.
    void PrepareWindow(app::MainWindow& mainWindow) override {
        mainWindow.AddSimulatorPort(kBuiltinPort, unit->slavePath());
    }
};

TEST_F(PanelWithSimulatorPortTest, IsListedSelectedAndNeverSaved) {
    const int index = PortIndex(kBuiltinPort);
    ASSERT_GE(index, 0);
    // The simulator port is preselected even though the stored port is 120.
    EXPECT_EQ(window->ComboGetCurSel(id::PortList), index);
    EXPECT_FALSE(std::filesystem::exists(home.portsFolder() / "com99"));
    ASSERT_TRUE(ConnectToUnit(kBuiltinPort));
    EXPECT_EQ(Heard().front(), "CONN");
    // After connecting through port 99, the stored port is still the absent 120.
    EXPECT_EQ(settings->GetProfileInt("Configuration", "COM Port", 0), kAbsentPort);
}

TEST(BuiltinSimulator, LeavesNothingInTheDeviceMapFolder) {
    const TempConfigHome home;
    app::BuiltinSimulator simulator;
    std::string error;
    // Start reports its failure reason through the error string.
    ASSERT_TRUE(simulator.Start(error)) << error;
    EXPECT_EQ(simulator.comNumber(), 99);
    EXPECT_TRUE(std::filesystem::exists(simulator.device()));
    // The ports folder is not even created.
    EXPECT_FALSE(std::filesystem::exists(home.portsFolder()));
}

TEST_F(PanelTest, FirstStartSelectsTheFirstPortAndIrradianceLabels) {
    // With no stored port, the first list entry is selected and the setpoint fields use
    // irradiance.
    EXPECT_EQ(window->ComboGetCurSel(id::PortList), 0);
    EXPECT_EQ(Text(id::SetpointLabel), "Irradiance Set Point");
    EXPECT_EQ(Text(id::SetpointUnit), "(W/cm\u00b2)");
}

}  // namespace
}  // namespace haldra::testing
