/*
 * Turns the unit's status word into named flags, derives the lamp state and the set of faults from
 * those flags, and compares two decoded words to report what switched. FromWord tests each named
 * bit once, and lamp() and faults() read only the decoded flags. Changes calls faults() on both
 * words and subtracts each set from the other. FaultSet holds one bit per Fault, so List, Names
 * and Words all follow kAllFaults order.
 */
#include "unit/unit_status.h"

#include "link/commands.h"

namespace haldra::unit {

namespace status = link::cmd::status;

std::string_view FaultName(Fault fault) {
    switch (fault) {
        case Fault::Alarm:
            return "alarm";
        case Fault::HomingError:
            return "shutter homing error";
        case Fault::ExposureFault:
            return "exposure fault";
        case Fault::LampOut:
            return "lamp out";
    }
    // Reached only for a value outside the enumerators, and the caller then gets an empty view.
    return {};
}

std::vector<Fault> FaultSet::List() const {
    std::vector<Fault> faults;
    for (const Fault fault : kAllFaults) {
        if (Has(fault)) {
            faults.push_back(fault);
        }
    }
    return faults;
}

std::vector<std::string_view> FaultSet::Names() const {
    std::vector<std::string_view> names;
    for (const Fault fault : List()) {
        names.push_back(FaultName(fault));
    }
    return names;
}

std::string FaultSet::Words() const {
    std::string text;
    for (const std::string_view name : Names()) {
        // The separator goes before every name but the first, so a set holding Alarm and LampOut
        // gives "alarm, lamp out".
        text += (text.empty() ? "" : ", ") + std::string(name);
    }
    return text;
}

UnitStatus UnitStatus::FromWord(int statusWord) {
    const auto has = [statusWord](int bit) { return (statusWord & bit) != 0; };
    UnitStatus s;
    s.word = statusWord;
    s.alarm = has(status::Alarm);
    s.lampOn = has(status::LampOn);
    s.lampWarm = has(status::LampWarm);
    s.shutterOpen = has(status::ShutterOpen);
    s.homingError = has(status::HomingError);
    s.calibrated = has(status::Calibrated);
    s.exposureFault = has(status::ExposureFault);
    return s;
}

Lamp UnitStatus::lamp() const {
    if (!lampOn) {
        return Lamp::Off;
    }
    return lampWarm ? Lamp::Ready : Lamp::Warming;
}

FaultSet UnitStatus::faults() const {
    FaultSet up;
    if (alarm) {
        up.Add(Fault::Alarm);
    }
    if (homingError) {
        up.Add(Fault::HomingError);
    }
    if (exposureFault) {
        up.Add(Fault::ExposureFault);
    }
    // LampOut has no bit of its own, so a word with the alarm up and the lamp off yields both
    // Alarm and LampOut.
    if (lampOut()) {
        up.Add(Fault::LampOut);
    }
    return up;
}

bool StatusChange::none() const {
    // True only when all four flags are false and both fault sets are empty.
    return *this == StatusChange{};
}

StatusChange Changes(const UnitStatus& before, const UnitStatus& after) {
    StatusChange change;
    change.lampSwitchedOn = !before.lampOn && after.lampOn;
    change.lampSwitchedOff = before.lampOn && !after.lampOn;
    change.shutterOpened = !before.shutterOpen && after.shutterOpen;
    change.shutterClosed = before.shutterOpen && !after.shutterOpen;
    // A fault up in both words lands in neither set: Alarm before and Alarm plus HomingError after
    // gives faultsUp {HomingError} and nothing cleared.
    change.faultsUp = after.faults().Without(before.faults());
    change.faultsCleared = before.faults().Without(after.faults());
    return change;
}

}  // namespace haldra::unit
