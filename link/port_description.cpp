/*
 * Gathers what the system knows about one port. DescribePort canonicalises the device path and
 * looks in the by-id folder for an entry that resolves to the same node. It then climbs from the
 * tty's sysfs entry to the USB device to read the strings the device reports. AdapterText and
 * DescriptionText join whichever fields are set into display text.
 */
#include "link/port_description.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace haldra::link {

namespace fs = std::filesystem;

namespace {

// A missing or unreadable file gives "". Trailing CRs and spaces are cut.
std::string FirstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
        line.pop_back();
    }
    return line;
}

fs::path Resolved(const fs::path& path) {
    std::error_code error;
    const fs::path real = fs::canonical(path, error);
    // On failure, for example with a missing device, the path is kept as given, so comparisons
    // still work on it.
    return error ? path : real;
}

// The USB device a tty hangs from: the nearest folder above the tty's
// device that carries the USB ids.
void ReadUsbFacts(const fs::path& ttyEntry, PortDescription& description) {
    std::error_code error;
    fs::path folder = fs::canonical(ttyEntry / "device", error);
    if (error) {
        return;
    }
    // Climbs at most eight folders and stops at the root; the first folder holding idVendor is
    // taken as the USB device. When no such folder is found, the USB fields stay empty.
    for (int depth = 0; depth < 8 && folder.has_relative_path(); ++depth) {
        if (fs::exists(folder / "idVendor", error)) {
            description.manufacturer = FirstLine(folder / "manufacturer");
            description.product = FirstLine(folder / "product");
            description.serialNumber = FirstLine(folder / "serial");
            return;
        }
        folder = folder.parent_path();
    }
}

}  // namespace

PortDescription DescribePort(const std::string& device, const std::string& sysfsRoot,
                             const std::string& byIdFolder) {
    PortDescription description;
    description.device = device;
    const fs::path node = Resolved(device);
    // resolved stays empty when the device path already is the node itself.
    if (node != fs::path(device)) {
        description.resolved = node.string();
    }
    std::error_code error;
    // A missing folder ends the loop at once through the error code. The first matching entry
    // wins.
    for (const auto& entry : fs::directory_iterator(byIdFolder, error)) {
        if (Resolved(entry.path()) == node) {
            description.byIdName = entry.path().string();
            break;
        }
    }
    // For example, /dev/ttyUSB0 is looked up as ttyUSB0 under sysfsRoot.
    ReadUsbFacts(fs::path(sysfsRoot) / node.filename(), description);
    return description;
}

std::string AdapterText(const PortDescription& description) {
    std::string text = description.manufacturer;
    if (!description.product.empty()) {
        text += (text.empty() ? "" : " ") + description.product;
    }
    if (!description.serialNumber.empty()) {
        // With no maker or product, the serial stands alone: "serial A1".
        text += (text.empty() ? "serial " : ", serial ") + description.serialNumber;
    }
    return text;
}

std::string DescriptionText(const PortDescription& description) {
    std::string text = description.device;
    if (!description.resolved.empty()) {
        text += " -> " + description.resolved;
    }
    if (!description.byIdName.empty()) {
        text += "\n" + description.byIdName;
    }
    if (const std::string adapter = AdapterText(description); !adapter.empty()) {
        text += "\n" + adapter;
    }
    return text;
}

}  // namespace haldra::link
