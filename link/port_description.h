// What stands behind a port of the list, for the operator choosing one: the
// device, its stable /dev/serial/by-id name, and for a USB adapter the maker,
// product and serial number the adapter reports.
#pragma once

#include <string>

namespace haldra::link {

struct PortDescription {
    std::string device;        // the device as listed (may be a device-map link)
    std::string resolved;      // the device node it leads to, when different
    std::string byIdName;      // /dev/serial/by-id/... leading to the same node
    std::string manufacturer;  // USB only
    std::string product;       // USB only
    std::string serialNumber;  // USB only
};

// The roots exist for tests; the defaults are the machine's own.
PortDescription DescribePort(const std::string& device,
                             const std::string& sysfsRoot = "/sys/class/tty",
                             const std::string& byIdFolder = "/dev/serial/by-id");

// One line per known fact, device first: the port list's tooltip.
std::string DescriptionText(const PortDescription& description);

// The USB facts on one line ("FTDI FT232R USB UART, serial A50285BI"), or "".
std::string AdapterText(const PortDescription& description);

}  // namespace haldra::link
