// One clock for everything that measures time: exchange time-outs, the
// exposure countdown and the profile run. Tests install a manual clock so
// they never sleep through a countdown.
#pragma once

#include <cstdint>

namespace haldra {

struct WallTime {
    std::int64_t seconds = 0;  // since the epoch
    int millis = 0;            // 0-999
};

class Clock {
  public:
    virtual ~Clock() = default;
    // Monotonic milliseconds since the program started.
    virtual std::int64_t MillisSinceStart() const = 0;
    // Wall-clock reading with millisecond resolution.
    virtual WallTime Now() const = 0;
};

// The real clocks of the machine.
class SystemClock final : public Clock {
  public:
    std::int64_t MillisSinceStart() const override;
    WallTime Now() const override;
};

// A clock that moves only when told to; for tests.
class ManualClock final : public Clock {
  public:
    std::int64_t MillisSinceStart() const override { return millis_; }
    WallTime Now() const override;
    void Advance(std::int64_t millis) { millis_ += millis; }
    // The wall clock is set forward or back; the monotonic one does not move.
    void ShiftWallClock(std::int64_t millis) { wallShift_ += millis; }

  private:
    std::int64_t millis_ = 0;
    std::int64_t wallShift_ = 0;
};

// The clock the program uses; SystemClock unless a test replaced it.
Clock& ProgramClock();
// Replaces the program clock (nullptr restores the system clock).
void SetProgramClock(Clock* clock);

}  // namespace haldra
