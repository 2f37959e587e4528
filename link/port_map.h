// The machine's serial ports, each with a COM number, in a stable order.
// Real serial devices found in sysfs take numbers by the usual convention
// (ttyS0-31 COM1-32, ttyUSB0-31 COM33-64, ttyACM0-31 COM65-96); symlinks
// named comN in the per-user device-map folder add ports or override them,
// and the station's file overrides both: its [Ports] section, one line a
// port ("COM7 = /dev/serial/by-id/usb-..."), names the ports of the PC for
// every user.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace haldra::link {

struct PortEntry {
    std::string device;  // /dev/ttyUSB0, or the symlink in the device-map folder
    std::string name;    // "COM33"
};

inline constexpr int kMaxListedPorts = 20;

// $XDG_CONFIG_HOME/Haldra Control Panel/ports (default ~/.config/...).
std::string DeviceMapFolder();

// The station's file: /etc/haldra-control-panel/haldra-control-panel.conf,
// unless a test named another. Compiled in, as the panel's settings have it,
// so that no user can start a program with ports of their own choosing over
// the station's.
std::string StationConfigFile();
void SetStationConfigFileForTesting(const std::string& path);

// The ports the [Ports] section of the INI file at path names, by COM
// number; a later line for the same number wins. Lines whose key is no COM
// name or whose device is no absolute path are left out, and so is a file
// that is missing, unreadable or no regular file.
std::vector<PortEntry> ReadStationPorts(const std::string& path);

// Every port found, ordered by COM number. sysfsRoot and devRoot exist for
// tests; the defaults are the real /sys/class/tty and /dev.
std::vector<PortEntry> ScanPortMap(const std::string& sysfsRoot = "/sys/class/tty",
                                   const std::string& devRoot = "/dev");

// The device that "COMn" maps to, or "" when there is none.
std::string DeviceForPortName(const std::string& portName);

// The port numbers for the port list: at most 20 entries whose names read
// as COM1 to COM127. Returns false when no port map could be read.
struct PortTable {
    std::array<std::int8_t, kMaxListedPorts> portTable{};
    std::int8_t portCount = 0;
};
bool ListSerialPorts(PortTable& table);

// Index of the combo item to select for savedPort: the first entry equal
// to it, else 0; -1 when the list is empty.
int PortSelectionIndex(const PortTable& table, int savedPort);

}  // namespace haldra::link
