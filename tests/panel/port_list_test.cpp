// The port list as the operator meets it: read afresh when opened, each
// entry telling what stands behind it, and a port that cannot be opened
// explained.
#include <QComboBox>

#include "app/main_dialog_template.h"
#include "link/serial_port.h"
#include "tests/panel/panel_fixture.h"

namespace haldra::testing {
namespace {

class PortListTest : public PanelTest {
  protected:
    QComboBox& List() { return Control<QComboBox>(id::PortList); }
    std::string Selected() { return List().currentText().toStdString(); }
    void Select(int comNumber) { window->ComboSetCurSel(id::PortList, PortIndex(comNumber)); }
    // Opens the drop-down as a click on it does, and closes it again.
    void OpenList() {
        List().showPopup();
        List().hidePopup();
    }
    std::string Tip(int comNumber) {
        return List().itemData(PortIndex(comNumber), Qt::ToolTipRole).toString().toStdString();
    }
};

TEST_F(PortListTest, AdapterPluggedInAfterStartAppearsWhenTheListIsOpened) {
    Select(kSimulatorPort);
    ASSERT_EQ(PortIndex(7), -1);

    sim::SimulatorConfig config;
    config.linkPath = (home.portsFolder() / "com7").string();
    sim::Simulator second(config);
    std::string error;
    ASSERT_TRUE(second.Start(error)) << error;

    OpenList();
    EXPECT_NE(PortIndex(7), -1);
    EXPECT_EQ(Selected(), "COM5");  // the selection stays put
    // The tip names the device-map link and the device it leads to.
    EXPECT_EQ(Tip(7), config.linkPath + " -> " + second.slavePath());

    // Once it is gone again, so is its entry; the selection stays on COM5.
    second.Stop();
    std::filesystem::remove(config.linkPath);
    OpenList();
    EXPECT_EQ(PortIndex(7), -1);
    EXPECT_EQ(Selected(), "COM5");
    ASSERT_TRUE(ConnectToUnit());
}

// The box shows the port Connect opens, and while a session is open the
// port the status line names: a port is chosen from the list, never typed,
// and the choice holds still until the session ends.
TEST_F(PortListTest, TheBoxAlwaysShowsThePortInUse) {
    Select(kSimulatorPort);
    List().setFocus();
    QTest::keyClicks(&List(), "COM55");
    EXPECT_EQ(Selected(), List().itemText(List().currentIndex()).toStdString());
    ASSERT_EQ(Selected(), "COM5");
    ClickAndRun(id::Connect);
    ASSERT_TRUE(window->state().connected) << Boxes();
    EXPECT_EQ(Text(app::kConnectionStatusLine), "Connected to " + Selected());
    EXPECT_FALSE(Enabled(id::PortList));

    ClickAndRun(id::Disconnect);
    EXPECT_EQ(Text(app::kConnectionStatusLine), "Not connected");
    EXPECT_TRUE(Enabled(id::PortList));

    // A lost unit ends the session too.
    ASSERT_TRUE(ConnectToUnit());
    unit->SetSilent(true);
    Poll();
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"No response from unit"});
    EXPECT_TRUE(Enabled(id::PortList));
}

TEST_F(PortListTest, PortHeldByAnotherProgramIsExplainedBelowTheMessage) {
    link::SerialPort holder;
    ASSERT_TRUE(holder.OpenPort(unit->slavePath()));
    Select(kSimulatorPort);
    ClickAndRun(id::Connect);
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{
                                 "Connot open selected COM, try again\n\n" +
                                 (home.portsFolder() / "com5").string() +
                                 " is in use by another program (a terminal program, another "
                                 "panel, or a modem manager). Close it and try again."});
    EXPECT_FALSE(window->state().connected);
}

}  // namespace
}  // namespace haldra::testing
