/*
 * Builds a small machine under a temporary folder and checks how DescribePort describes a device
 * in it. The fake sysfs tty folder and by-id folder are passed in explicitly, so nothing on the
 * real machine is read. The USB adapter gains its stable by-id name and a line with maker, product
 * and serial. The built-in UART and a missing node show only their path.
 */
#include "link/port_description.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace haldra::link {
namespace {

namespace fs = std::filesystem;

// A machine in miniature: /dev with one USB adapter and one built-in UART,
// the adapter's stable name, and sysfs with the adapter's USB facts.
class FakeMachine : public ::testing::Test {
  protected:
    // The adapter's tty class entry has a device link into the USB interface folder, whose parent
    // holds the vendor, maker, product and serial files. The expected text shows that the trailing
    // newline of each file is dropped.
    void SetUp() override {
        char pattern[] = "/tmp/haldra-ports-XXXXXX";
        root = ::mkdtemp(pattern);
        fs::create_directories(root / "dev/serial/by-id");
        Touch(root / "dev/ttyUSB0");
        Touch(root / "dev/ttyS0");
        fs::create_symlink(root / "dev/ttyUSB0",
                           root / "dev/serial/by-id/usb-Maker_Cable_A5-if00-port0");

        const fs::path usb = root / "sys/devices/usb1/1-1";
        fs::create_directories(usb / "1-1:1.0/ttyUSB0");
        Write(usb / "idVendor", "0403\n");
        Write(usb / "manufacturer", "Maker\n");
        Write(usb / "product", "USB Serial Cable\n");
        Write(usb / "serial", "A5\n");
        fs::create_directories(root / "sys/class/tty/ttyUSB0");
        fs::create_symlink(usb / "1-1:1.0/ttyUSB0", root / "sys/class/tty/ttyUSB0/device");

        // The UART's device link leads to a platform device with no USB files, so no adapter line
        // appears for it.
        fs::create_directories(root / "sys/devices/platform/serial8250/tty/ttyS0");
        fs::create_directories(root / "sys/class/tty/ttyS0");
        fs::create_symlink(root / "sys/devices/platform/serial8250",
                           root / "sys/class/tty/ttyS0/device");
    }
    void TearDown() override { fs::remove_all(root); }

    static void Touch(const fs::path& file) { std::ofstream{file}; }
    static void Write(const fs::path& file, const std::string& text) { std::ofstream{file} << text; }

    PortDescription Describe(const fs::path& device) {
        return DescribePort(device.string(), (root / "sys/class/tty").string(),
                            (root / "dev/serial/by-id").string());
    }

    fs::path root;
};

TEST_F(FakeMachine, UsbAdapterShowsItsStableNameMakerProductAndSerial) {
    const std::string dev = (root / "dev").string();
    EXPECT_EQ(DescriptionText(Describe(root / "dev/ttyUSB0")),
              dev + "/ttyUSB0\n" + dev + "/serial/by-id/usb-Maker_Cable_A5-if00-port0\n" +
                  "Maker USB Serial Cable, serial A5");
}

// A link outside /dev, as a port-map entry is, gets followed to its node before the adapter is
// looked up.
TEST_F(FakeMachine, DeviceMapLinkShowsTheNodeItLeadsTo) {
    const fs::path link = root / "com3";
    fs::create_symlink(root / "dev/ttyUSB0", link);
    const PortDescription description = Describe(link);
    EXPECT_EQ(description.resolved, (root / "dev/ttyUSB0").string());
    EXPECT_EQ(AdapterText(description), "Maker USB Serial Cable, serial A5");
}

TEST_F(FakeMachine, BuiltInUartAndMissingDevicesShowOnlyTheDevice) {
    EXPECT_EQ(DescriptionText(Describe(root / "dev/ttyS0")), (root / "dev/ttyS0").string());
    // ttyUSB9 has neither a node nor a sysfs entry. The description still gives its path instead
    // of failing.
    EXPECT_EQ(DescriptionText(Describe(root / "dev/ttyUSB9")), (root / "dev/ttyUSB9").string());
}

}  // namespace
}  // namespace haldra::link
