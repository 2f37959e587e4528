// A process told apart from a later one that got its id: the boot it runs
// in and the moment it started in that boot. An id alone is reused, most
// of all after a restart, when numbering begins again.
#pragma once

#include <cstdint>
#include <string>

namespace haldra::journal {

// "<boot id>/<start time in clock ticks since boot>"; empty when the
// system does not tell (the check then falls back to the id alone).
std::string ProcessStartKey(std::int64_t pid);

// The process that wrote a row with this id and key is still running.
bool SameProcessRunning(std::int64_t pid, const std::string& startKey);

}  // namespace haldra::journal
