#include "link/port_map.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "tests/support/temp_config_home.h"

namespace haldra::link {
namespace {

namespace fs = std::filesystem;

// A fake /sys/class/tty with the entries a machine might have.
class FakeSysfs {
  public:
    explicit FakeSysfs(const fs::path& root) : root_(root / "sys") {}
    void AddTty(const std::string& name, bool withDevice, int uartType = -1) const {
        fs::create_directories(root_ / name);
        if (withDevice) {
            fs::create_directories(root_ / name / "device");
        }
        if (uartType >= 0) {
            std::ofstream(root_ / name / "type") << uartType << "\n";
        }
    }
    std::string path() const { return root_.string(); }

  private:
    fs::path root_;
};

TEST(PortMap, NumbersRealDevicesByConventionAndLetTheFolderOverride) {
    testing::TempConfigHome home;
    FakeSysfs sysfs(home.root());
    sysfs.AddTty("ttyS0", true, 4);  // a real UART: COM1
    sysfs.AddTty("ttyS1", true, 0);  // an empty UART slot: not listed
    sysfs.AddTty("ttyUSB2", true);   // COM35
    sysfs.AddTty("ttyACM0", true);   // COM65
    sysfs.AddTty("tty3", false);     // a virtual console
    sysfs.AddTty("ttyUSB40", true);  // beyond the family's range
    home.MapPort(7, "/dev/null");
    home.MapPort(35, "/dev/zero");  // overrides the USB adapter

    const auto ports = ScanPortMap(sysfs.path(), "/dev");
    ASSERT_EQ(ports.size(), 4u);
    EXPECT_EQ(ports[0].name, "COM1");
    EXPECT_EQ(ports[0].device, "/dev/ttyS0");
    EXPECT_EQ(ports[1].name, "COM7");
    EXPECT_EQ(ports[1].device, (home.portsFolder() / "com7").string());
    EXPECT_EQ(ports[2].name, "COM35");
    EXPECT_EQ(ports[2].device, (home.portsFolder() / "com35").string());
    EXPECT_EQ(ports[3].name, "COM65");
}

TEST(PortMap, ListHoldsTwentyPortsInOrder) {
    testing::TempConfigHome home;
    for (int n = 100; n < 127; ++n) {
        home.MapPort(n, "/dev/null");
    }
    PortTable table;
    ASSERT_TRUE(ListSerialPorts(table));
    // The machine's own serial ports may come first; the mapped ones follow.
    ASSERT_EQ(table.portCount, kMaxListedPorts);
    for (int i = 1; i < table.portCount; ++i) {
        EXPECT_LT(table.portTable[i - 1], table.portTable[i]);
    }
}

TEST(PortMap, PortsAboveCom127AreLeftOut) {
    testing::TempConfigHome home;
    for (const int n : {126, 127, 128, 200}) {
        home.MapPort(n, "/dev/null");
    }
    PortTable table;
    ASSERT_TRUE(ListSerialPorts(table));
    ASSERT_GE(table.portCount, 2);
    const auto* const begin = table.portTable.data();
    const std::vector<int> listed(begin, begin + table.portCount);
    EXPECT_EQ(listed[listed.size() - 2], 126);
    EXPECT_EQ(listed.back(), 127);
    for (const int number : listed) {
        EXPECT_GT(number, 0) << "a number that does not fit the list";
    }
}

TEST(PortMap, SelectionFallsBackToTheFirstItem) {
    PortTable table;
    table.portTable = {3, 7};
    table.portCount = 2;
    EXPECT_EQ(PortSelectionIndex(table, 7), 1);
    EXPECT_EQ(PortSelectionIndex(table, 9), 0);  // saved port gone
    EXPECT_EQ(PortSelectionIndex(table, 0), 0);  // nothing saved
    EXPECT_EQ(PortSelectionIndex(PortTable{}, 3), -1);
}

TEST(PortMap, PortNamesResolveThroughTheFolder) {
    testing::TempConfigHome home;
    home.MapPort(5, "/dev/null");
    EXPECT_EQ(DeviceForPortName("COM5"), (home.portsFolder() / "com5").string());
    EXPECT_EQ(DeviceForPortName("com5"), (home.portsFolder() / "com5").string());
    EXPECT_EQ(DeviceForPortName("COM6"), "");
    EXPECT_EQ(DeviceForPortName("COMX"), "");
    EXPECT_EQ(DeviceForPortName(""), "");
}

}  // namespace
}  // namespace haldra::link
