/*
 * Turns a failed open into one line of advice chosen by errno. Permission errors name the device's
 * group, found with stat and the group database, so the operator can join it. Busy and missing
 * devices get fixed texts, and NoPortAdvice points at DeviceMapFolder.
 */
#include "link/open_failure.h"

#include <grp.h>
#include <sys/stat.h>

#include <cerrno>

#include "link/port_map.h"

namespace haldra::link {

namespace {

// The group that may use the device ("dialout" on Debian), or "".
std::string OwningGroup(const std::string& device) {
    struct stat info {};
    // stat follows links, so for a device-map link the group is that of the node it leads to. A
    // missing device gives "".
    if (::stat(device.c_str(), &info) != 0) {
        return {};
    }
    const group* entry = ::getgrgid(info.st_gid);
    // A gid that has no group entry is named by its number.
    return entry != nullptr ? entry->gr_name : std::to_string(info.st_gid);
}

}  // namespace

std::string OpenFailureAdvice(const std::string& device, int errorNumber) {
    switch (errorNumber) {
        case EACCES:
        case EPERM: {
            const std::string group = OwningGroup(device);
            // An unknown group, or root, gets the general advice in place of a usermod line.
            if (group.empty() || group == "root") {
                return "No permission to use " + device + ". Ask the administrator for access.";
            }
            return "No permission to use " + device + ": it belongs to group \"" + group +
                   "\". Join it (sudo usermod -aG " + group +
                   " $USER), then log out and in again.";
        }
        case EBUSY:
        case EWOULDBLOCK:
            return device +
                   " is in use by another program (a terminal program, another panel, or a "
                   "modem manager). Close it and try again.";
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return device +
                   " is gone: the adapter was unplugged or its link points nowhere. Plug it in "
                   "and open the port list again.";
        // Any other errno gives an empty text.
        default:
            return {};
    }
}

std::string NoPortAdvice() {
    return "No serial port was found. Plug the adapter in and open the port list again, check "
           "the device-map folder \"" +
           DeviceMapFolder() + "\", or start the program with --simulator.";
}

std::string UnknownPortAdvice(const std::string& portName) {
    return "There is no port " + portName +
           ": no serial device or device-map link has that name. If its adapter was unplugged, "
           "plug it in and open the port list again.";
}

}  // namespace haldra::link
