// The unit's status word (the reply to "GUS") read once into named fields,
// and what changed from one word to the next. The bits themselves stay in
// link/commands.h with the rest of the unit's vocabulary; everything above
// the link reads the word through here, so that a fault means the same in
// the panel, the run and the journal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace haldra::unit {

// The faults a word can tell of, in the order the journal lists them.
enum class Fault : std::uint8_t {
    Alarm,
    HomingError,    // the shutter failed to home
    ExposureFault,
    LampOut,        // the alarm is up with the lamp off: the bulb failed
};
inline constexpr Fault kAllFaults[] = {Fault::Alarm, Fault::HomingError, Fault::ExposureFault,
                                       Fault::LampOut};

// The words the journal stores for a fault and shows in its window
// ("alarm", "shutter homing error", "exposure fault", "lamp out").
std::string_view FaultName(Fault fault);

// A set of faults; it lists them in the order of kAllFaults.
class FaultSet {
  public:
    constexpr FaultSet() = default;

    constexpr bool Has(Fault fault) const { return (bits_ & Bit(fault)) != 0; }
    constexpr void Add(Fault fault) { bits_ = static_cast<std::uint8_t>(bits_ | Bit(fault)); }
    constexpr bool empty() const { return bits_ == 0; }
    // The faults in this set and not in other.
    constexpr FaultSet Without(FaultSet other) const {
        FaultSet rest;
        rest.bits_ = static_cast<std::uint8_t>(bits_ & ~other.bits_);
        return rest;
    }
    std::vector<Fault> List() const;
    std::vector<std::string_view> Names() const;
    // The names joined with ", "; empty when the set is.
    std::string Words() const;

    constexpr bool operator==(const FaultSet&) const = default;

  private:
    static constexpr std::uint8_t Bit(Fault fault) {
        return static_cast<std::uint8_t>(1U << static_cast<unsigned>(fault));
    }
    std::uint8_t bits_ = 0;
};

// The lamp as the panel's indicator shows it: the warm bit counts only
// while the lamp is on.
enum class Lamp : std::uint8_t { Off, Warming, Ready };

struct UnitStatus {
    int word = 0;  // as the unit sent it, bits no field names included

    bool alarm = false;
    bool lampOn = false;
    bool lampWarm = false;  // the lamp has warmed up and is ready
    bool shutterOpen = false;
    bool homingError = false;
    bool calibrated = false;
    bool exposureFault = false;

    static UnitStatus FromWord(int statusWord);

    Lamp lamp() const;
    // The alarm with the lamp off: the bulb went out or would not light.
    bool lampOut() const { return alarm && !lampOn; }
    FaultSet faults() const;

    bool operator==(const UnitStatus&) const = default;
};

// What one poll's word says happened since the word before it.
struct StatusChange {
    bool lampSwitchedOn = false;
    bool lampSwitchedOff = false;
    bool shutterOpened = false;
    bool shutterClosed = false;
    FaultSet faultsUp;       // faults that came up
    FaultSet faultsCleared;  // faults that were up and are no longer

    bool none() const;
    bool operator==(const StatusChange&) const = default;
};

StatusChange Changes(const UnitStatus& before, const UnitStatus& after);

}  // namespace haldra::unit
