#include "clock.h"

#include <chrono>

namespace haldra {

namespace {
const auto programStart = std::chrono::steady_clock::now();
SystemClock systemClock;
Clock* programClock = &systemClock;
}  // namespace

std::int64_t SystemClock::MillisSinceStart() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 programStart)
        .count();
}

WallTime SystemClock::Now() const {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return {ms / 1000, static_cast<int>(ms % 1000)};
}

WallTime ManualClock::Now() const {
    // A fixed epoch keeps the wall reading in step with the monotonic one
    // until the wall clock is shifted.
    const std::int64_t ms = 1'700'000'000'000 + millis_ + wallShift_;
    return {ms / 1000, static_cast<int>(ms % 1000)};
}

Clock& ProgramClock() {
    return *programClock;
}

void SetProgramClock(Clock* clock) {
    programClock = clock ? clock : &systemClock;
}

}  // namespace haldra
