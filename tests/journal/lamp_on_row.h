// A small journal row for the writer's tests: an event with its id, of one
// station, at one time.
#pragma once

#include <string>

#include "journal/entry.h"

namespace haldra::testing {

inline journal::Entry Row(const std::string& id) {
    journal::Entry entry;
    entry.id = id;
    entry.kind = journal::Kind::LampOn;
    entry.station.host = "bench-3";
    entry.station.user = "operator";
    entry.station.processId = 1;
    entry.startedUtcMs = 1'700'000'000'000;
    return entry;
}

}  // namespace haldra::testing
