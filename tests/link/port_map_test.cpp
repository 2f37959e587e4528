/*
 * Checks how COM-style port numbers are found. ScanPortMap numbers real ttys by family, adds the
 * user's ports folder entries, and lets a station file's [Ports] section override both, listing
 * the result in number order. ListSerialPorts fills a table of at most kMaxListedPorts numbers,
 * each from 1 to 127, and PortSelectionIndex finds a saved port in that table. The station file is
 * process-wide state, so the StationFile helper sets it for one test and restores it afterwards.
 */
#include "link/port_map.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/temp_config_home.h"

namespace haldra::link {
namespace {

namespace fs = std::filesystem;

// A fake /sys/class/tty with the entries a machine might have.
class FakeSysfs {
  public:
    explicit FakeSysfs(const fs::path& root) : root_(root / "sys") {}
    // A tty without a device folder stands for a virtual console. The type file is written only
    // for a non-negative uartType, so USB and ACM entries have none.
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

    // ttyS0 becomes COM1, ttyUSB2 becomes COM35 and ttyACM0 becomes COM65. The type-0 slot, the
    // console and ttyUSB40 are dropped. Folder entries list the folder's link path, not its
    // target, and COM35 takes the folder's device over the adapter's.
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

TEST(PortMap, ListHoldsTwentyPortsUpToCom127) {
    testing::TempConfigHome home;
    // Maps 30 numbers, 100 to 129, so the 20-entry cap applies before 128 and 129 would be
    // excluded anyway.
    for (int n = 100; n < 130; ++n) {
        home.MapPort(n, "/dev/null");
    }
    PortTable table;
    ASSERT_TRUE(ListSerialPorts(table));
    // The machine's own serial ports may come first; the mapped ones follow
    // in order.
    ASSERT_EQ(table.portCount, kMaxListedPorts);
    // Entries are strictly ascending, which also rules out duplicates.
    for (int i = 1; i < table.portCount; ++i) {
        EXPECT_LT(table.portTable[i - 1], table.portTable[i]);
    }
}

TEST(PortMap, NumbersAbove127AreLeftOutOfTheList) {
    testing::TempConfigHome home;
    for (int n = 120; n < 140; ++n) {
        home.MapPort(n, "/dev/null");
    }
    PortTable table;
    ASSERT_TRUE(ListSerialPorts(table));
    // An 8-bit entry would turn COM128 into -128: every entry stays 1..127,
    // and all of 120..127 are there.
    std::vector<int> mapped;
    for (int i = 0; i < table.portCount; ++i) {
        const int number = table.portTable[static_cast<std::size_t>(i)];
        EXPECT_GE(number, 1);
        if (number >= 120) {
            mapped.push_back(number);
        }
    }
    EXPECT_EQ(mapped, (std::vector<int>{120, 121, 122, 123, 124, 125, 126, 127}));
    // COM139 is absent from the table but still resolves by name.
    EXPECT_EQ(DeviceForPortName("COM139"), (home.portsFolder() / "com139").string());
}

TEST(PortMap, SelectionFallsBackToTheFirstItem) {
    PortTable table;
    table.portTable = {3, 7};
    table.portCount = 2;
    // The result is the saved number's index. An absent saved number, or 0, falls back to the
    // first item, and an empty table gives -1.
    EXPECT_EQ(PortSelectionIndex(table, 7), 1);
    EXPECT_EQ(PortSelectionIndex(table, 9), 0);  // saved port gone
    EXPECT_EQ(PortSelectionIndex(table, 0), 0);  // nothing saved
    EXPECT_EQ(PortSelectionIndex(PortTable{}, 3), -1);
}

TEST(PortMap, PortNamesResolveThroughTheFolder) {
    testing::TempConfigHome home;
    home.MapPort(5, "/dev/null");
    EXPECT_EQ(DeviceForPortName("COM5"), (home.portsFolder() / "com5").string());
    // Names match in any case, while unmapped or malformed names give an empty string.
    EXPECT_EQ(DeviceForPortName("com5"), (home.portsFolder() / "com5").string());
    EXPECT_EQ(DeviceForPortName("COM6"), "");
    EXPECT_EQ(DeviceForPortName("COMX"), "");
    EXPECT_EQ(DeviceForPortName(""), "");
}

// The station's file for one test; no station file again afterwards.
class StationFile {
  public:
    // before_ is declared ahead of path_, so its initializer captures the current station setting
    // before the body replaces it. The destructor puts that setting back.
    StationFile(const fs::path& path, const std::string& text) : path_(path.string()) {
        std::ofstream(path) << text;
        SetStationConfigFileForTesting(path_);
    }
    ~StationFile() { SetStationConfigFileForTesting(before_); }
    // Copying is deleted so the earlier setting is restored exactly once.
    StationFile(const StationFile&) = delete;
    StationFile& operator=(const StationFile&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string before_ = StationConfigFile();
    std::string path_;
};

using Ports = std::vector<std::pair<std::string, std::string>>;

Ports NamesAndDevices(const std::vector<PortEntry>& entries) {
    Ports list;
    for (const auto& entry : entries) {
        list.emplace_back(entry.name, entry.device);
    }
    return list;
}

// Written by hand, as the station's administrator does it.
TEST(PortMap, StationFileNamesPortsInItsPortsSectionOnly) {
    testing::TempConfigHome home;
    // The cases show the parsing rules. Lines starting with # or ; are skipped, spaces and a CR
    // are trimmed, names are uppercased, and only the [Ports] section counts. For a repeated
    // number the later line wins, and quotes are removed. COM0, non-numeric or non-COM names,
    // relative or empty devices and lines without = are all ignored. Nothing after a malformed
    // section header is taken.
    const struct {
        const char* what;
        std::string text;
        Ports ports;
    } cases[] = {
        {"spaces, comments, any case",
         "# the line's ports\n[Ports]\n; the lamp\nCOM7 = /dev/serial/by-id/usb-A-if00\n"
         "  com12=/dev/ttyUSB3  \r\n",
         {{"COM7", "/dev/serial/by-id/usb-A-if00"}, {"COM12", "/dev/ttyUSB3"}}},
        {"other sections and a later section",
         "[Configuration]\nCOM3 = /dev/ttyS9\n[Ports]\nCOM4 = /dev/ttyS4\n[Unit]\n"
         "COM5 = /dev/ttyS5\n",
         {{"COM4", "/dev/ttyS4"}}},
        {"quoted, and the later line for a number",
         "[Ports]\nCOM2 = /dev/ttyS1\nCOM2 = \"/dev/serial/by-path/pci-0:1.0\"\n",
         {{"COM2", "/dev/serial/by-path/pci-0:1.0"}}},
        {"names and devices it cannot take",
         "[Ports]\nCOM0 = /dev/ttyS0\nCOMX = /dev/ttyS1\nLamp = /dev/ttyS2\n"
         "COM8 = ttyUSB0\nCOM9 =\nCOM10\n[Ports\nCOM11 = /dev/ttyS3\n",
         {}},
    };
    int count = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const StationFile station(home.root() / ("station-" + std::to_string(++count)), c.text);
        EXPECT_EQ(NamesAndDevices(ReadStationPorts(station.path())), c.ports);
    }
    // A missing file gives an empty list, not an error.
    EXPECT_TRUE(ReadStationPorts((home.root() / "absent.conf").string()).empty());
    // Never opened, so never waited on.
    ASSERT_EQ(::mkfifo((home.root() / "fifo").c_str(), 0644), 0);
    EXPECT_TRUE(ReadStationPorts((home.root() / "fifo").string()).empty());
}

TEST(PortMap, StationPortsWinOverTheMachinesAndTheUsers) {
    testing::TempConfigHome home;
    FakeSysfs sysfs(home.root());
    sysfs.AddTty("ttyS0", true, 4);  // COM1
    sysfs.AddTty("ttyUSB0", true);   // COM33
    home.MapPort(7, "/dev/null");
    home.MapPort(8, "/dev/null");
    const StationFile station(home.root() / "station.conf",
                              "[Ports]\nCOM7 = /dev/serial/by-id/usb-lamp\n"
                              "COM33 = /dev/serial/by-id/usb-shutter\n");

    // The station's COM7 overrides the user's COM7 and its COM33 overrides ttyUSB0, while the
    // user's COM8 remains. All entries come out in number order.
    EXPECT_EQ(NamesAndDevices(ScanPortMap(sysfs.path(), "/dev")),
              (Ports{{"COM1", "/dev/ttyS0"},
                     {"COM7", "/dev/serial/by-id/usb-lamp"},
                     {"COM8", (home.portsFolder() / "com8").string()},
                     {"COM33", "/dev/serial/by-id/usb-shutter"}}));
    // Name lookup consults the station file too, so com7 resolves to the station's device.
    EXPECT_EQ(DeviceForPortName("com7"), "/dev/serial/by-id/usb-lamp");
}

}  // namespace
}  // namespace haldra::link
