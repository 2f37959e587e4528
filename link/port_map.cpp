/*
 * Maps COM-style names to Linux serial devices. ScanPortMap fills one std::map keyed by COM number
 * from three sources in order, each overriding the one before: hardware ttys found in sysfs, links
 * named COMn in the per-user device-map folder, and the [Ports] section of the station config
 * file. Because the map is ordered, every list comes out sorted by number. DeviceForPortName and
 * ListSerialPorts rescan on each call. ListSerialPorts packs the numbers into a PortTable, and
 * PortSelectionIndex finds a saved port in it.
 */
#include "link/port_map.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string_view>
#include <system_error>

#include "link/number_text.h"

namespace haldra::link {

namespace fs = std::filesystem;

namespace {

struct DeviceFamily {
    std::string_view prefix;
    int firstComNumber;
};
// The numbering Linux users know from running Windows programs.
constexpr DeviceFamily kFamilies[] = {{"ttyS", 1}, {"ttyUSB", 33}, {"ttyACM", 65}};
constexpr int kDevicesPerFamily = 32;

// "COM7", "com7" -> 7; anything else -> nothing.
std::optional<int> ComNumber(std::string_view name) {
    // At least one character must follow "COM", and only digits are allowed, so "COM 7" and
    // "COM7a" are refused. "com07" gives 7 and "COM0" gives nothing.
    if (name.size() < 4) {
        return std::nullopt;
    }
    std::string prefix(name.substr(0, 3));
    std::transform(prefix.begin(), prefix.end(), prefix.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    const std::string_view digits = name.substr(3);
    if (prefix != "COM" ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    const auto number = ScanInteger(digits);
    if (!number || *number < 1) {
        return std::nullopt;
    }
    return *number;
}

std::optional<int> ComNumberForTty(std::string_view ttyName) {
    for (const auto& family : kFamilies) {
        // For "ttyUSB3" the ttyS prefix fails at the 'U', ttyUSB matches with index 3, and the
        // result is COM36.
        if (ttyName.substr(0, family.prefix.size()) != family.prefix) {
            continue;
        }
        const std::string_view digits = ttyName.substr(family.prefix.size());
        if (digits.empty() || !std::all_of(digits.begin(), digits.end(),
                                           [](char c) { return c >= '0' && c <= '9'; })) {
            return std::nullopt;
        }
        const int index = ScanInteger(digits).value_or(kDevicesPerFamily);
        // ttyS32 and above have no COM number. A huge index is clamped by ScanInteger and is
        // refused here too.
        if (index >= kDevicesPerFamily) {
            return std::nullopt;
        }
        return family.firstComNumber + index;
    }
    return std::nullopt;
}

// A tty backed by real hardware: it has a device behind it, and a classic
// UART slot reports a type other than 0 (no UART present).
bool HasHardware(const fs::path& ttyEntry) {
    std::error_code error;
    if (!fs::exists(ttyEntry / "device", error)) {
        return false;
    }
    std::ifstream typeFile(ttyEntry / "type");
    int type = -1;
    // An unreadable or non-numeric type file counts as hardware, so the device link alone decides.
    if (typeFile >> type) {
        return type != 0;
    }
    return true;
}

void ScanSysfs(const std::string& sysfsRoot, const std::string& devRoot,
               std::map<int, PortEntry>& ports) {
    std::error_code error;
    // A missing sysfsRoot gives no entries instead of throwing.
    for (const auto& entry : fs::directory_iterator(sysfsRoot, error)) {
        const std::string name = entry.path().filename().string();
        const auto number = ComNumberForTty(name);
        if (!number || !HasHardware(entry.path())) {
            continue;
        }
        // The device path is built under devRoot from the tty's name and is not read from sysfs.
        ports[*number] = {devRoot + "/" + name, "COM" + std::to_string(*number)};
    }
}

void ScanDeviceMapFolder(std::map<int, PortEntry>& ports) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(DeviceMapFolder(), error)) {
        const auto number = ComNumber(entry.path().filename().string());
        if (number) {
            ports[*number] = {entry.path().string(), "COM" + std::to_string(*number)};
        }
    }
}

std::string& StationConfigSlot() {
    // Held in a function-local static so that SetStationConfigFileForTesting redirects every later
    // read.
    static std::string path = "/etc/haldra-control-panel/haldra-control-panel.conf";
    return path;
}

std::string_view Trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r");
    // An all-blank text gives an empty view.
    return text.substr(first, last - first + 1);
}

// A value in double quotes, as QSettings writes one with commas in it.
std::string_view Unquoted(std::string_view value) {
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

}  // namespace

std::string StationConfigFile() {
    return StationConfigSlot();
}

void SetStationConfigFileForTesting(const std::string& path) {
    StationConfigSlot() = path;
}

// Only as much INI as the section needs: the panel reads the rest of the
// file with QSettings, which a library without Qt cannot use.
std::vector<PortEntry> ReadStationPorts(const std::string& path) {
    std::error_code error;
    // A FIFO would block the first read for ever.
    if (!fs::is_regular_file(path, error)) {
        return {};
    }
    std::ifstream file(path);
    std::map<int, PortEntry> ports;
    bool inPorts = false;
    std::string line;
    while (std::getline(file, line)) {
        const std::string_view text = Trimmed(line);
        // Lines starting with ';' or '#' are comments.
        if (text.empty() || text.front() == ';' || text.front() == '#') {
            continue;
        }
        if (text.front() == '[') {
            const auto close = text.find(']');
            // Any other section, or a header without ']', ends the Ports section. The name match
            // is case-sensitive.
            inPorts = close != std::string_view::npos && text.substr(1, close - 1) == "Ports";
            continue;
        }
        const auto equals = text.find('=');
        if (!inPorts || equals == std::string_view::npos) {
            continue;
        }
        const auto number = ComNumber(Trimmed(text.substr(0, equals)));
        const std::string_view device = Unquoted(Trimmed(text.substr(equals + 1)));
        // For example, COM3 = "/dev/ttyUSB0" maps COM3 to /dev/ttyUSB0. A value not starting with
        // '/' is skipped, and a repeated key keeps its last line.
        if (number && !device.empty() && device.front() == '/') {
            ports[*number] = {std::string(device), "COM" + std::to_string(*number)};
        }
    }
    std::vector<PortEntry> list;
    // The map orders the result by COM number.
    for (auto& [number, entry] : ports) {
        list.push_back(std::move(entry));
    }
    return list;
}

std::string DeviceMapFolder() {
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    // XDG_CONFIG_HOME counts only when it is absolute. If HOME is unset too, the folder becomes
    // "/.config/Haldra Control Panel/ports".
    if (configHome != nullptr && *configHome == '/') {
        base = configHome;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home != nullptr ? home : "") + "/.config";
    }
    return base + "/Haldra Control Panel/ports";
}

std::vector<PortEntry> ScanPortMap(const std::string& sysfsRoot, const std::string& devRoot) {
    std::map<int, PortEntry> ports;
    ScanSysfs(sysfsRoot, devRoot, ports);
    ScanDeviceMapFolder(ports);  // the folder's links override what sysfs found
    // and the station's ports override both.
    for (auto& entry : ReadStationPorts(StationConfigFile())) {
        // Each name was built from "COM" and a number ComNumber accepted, so this lookup always
        // has a value.
        ports[*ComNumber(entry.name)] = std::move(entry);
    }
    std::vector<PortEntry> list;
    list.reserve(ports.size());
    for (auto& [number, entry] : ports) {
        list.push_back(std::move(entry));
    }
    return list;
}

std::string DeviceForPortName(const std::string& portName) {
    const auto wanted = ComNumber(portName);
    if (!wanted) {
        return {};
    }
    for (const auto& entry : ScanPortMap()) {
        // Names are compared by number, so "com7" or "COM07" finds the COM7 entry.
        if (ComNumber(entry.name) == wanted) {
            return entry.device;
        }
    }
    return {};
}

bool ListSerialPorts(PortTable& table) {
    // The table is emptied first, so a false return leaves it empty.
    table = {};
    const auto ports = ScanPortMap();
    std::error_code error;
    // Returns false only when nothing was found and neither the sysfs tty folder nor the
    // device-map folder exists.
    if (ports.empty() && !fs::is_directory("/sys/class/tty", error) &&
        !fs::is_directory(DeviceMapFolder(), error)) {
        return false;
    }
    for (const auto& entry : ports) {
        const auto number = ComNumber(entry.name);
        // The list holds signed 8-bit numbers: COM128 and above cannot be
        // listed (they stay reachable by name from the command-line tool).
        if (!number || *number > 127) {
            continue;
        }
        // Once kMaxListedPorts is reached the rest are dropped, and since the list is sorted the
        // lower numbers are the ones kept.
        if (table.portCount == kMaxListedPorts) {
            break;
        }
        table.portTable[static_cast<std::size_t>(table.portCount++)] =
            static_cast<std::int8_t>(*number);
    }
    return true;
}

int PortSelectionIndex(const PortTable& table, int savedPort) {
    // Returns -1 for an empty table. Otherwise it returns the saved port's index, or 0 when that
    // port is not listed: for {1, 33, 36}, saved 36 gives 2 and saved 5 gives 0.
    if (table.portCount == 0) {
        return -1;
    }
    for (int i = 0; i < table.portCount; ++i) {
        if (table.portTable[static_cast<std::size_t>(i)] == savedPort) {
            return i;
        }
    }
    return 0;
}

}  // namespace haldra::link
