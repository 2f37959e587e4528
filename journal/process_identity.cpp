#include "journal/process_identity.h"

#include <sys/types.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <sstream>

namespace haldra::journal {

namespace {

std::string BootId() {
    std::ifstream file("/proc/sys/kernel/random/boot_id");
    std::string id;
    std::getline(file, id);
    return id;
}

// Field 22 of /proc/<pid>/stat; the name before it may hold spaces and
// brackets, so the fields are counted from its last ')'.
std::string StartTicks(std::int64_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(file, line);
    const std::size_t nameEnd = line.rfind(')');
    if (nameEnd == std::string::npos) {
        return {};
    }
    std::istringstream fields(line.substr(nameEnd + 1));
    std::string field;
    for (int number = 3; number <= 22 && fields >> field; ++number) {
        if (number == 22) {
            return field;
        }
    }
    return {};
}

bool IdInUse(std::int64_t pid) {
    return pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

}  // namespace

std::string ProcessStartKey(std::int64_t pid) {
    const std::string boot = BootId();
    const std::string ticks = StartTicks(pid);
    return boot.empty() || ticks.empty() ? std::string() : boot + "/" + ticks;
}

bool SameProcessRunning(std::int64_t pid, const std::string& startKey) {
    if (!IdInUse(pid)) {
        return false;
    }
    // A row from before keys were kept: the id is all there is to go by.
    return startKey.empty() || ProcessStartKey(pid) == startKey;
}

}  // namespace haldra::journal
