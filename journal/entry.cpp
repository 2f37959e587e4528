/*
 * Turns the journal's enums into the words stored in its rows and back again, plus a few small
 * helpers that rows and their display use. Each enum has one constexpr table of value/name pairs.
 * Both directions search that same table, so any name written reads back as the same value.
 * Lookups are linear scans, which is cheap at these sizes.
 */
#include "journal/entry.h"

#include <array>
#include <utility>

#include "unit/unit_status.h"

namespace haldra::journal {

namespace {

// The declared size has to match the number of pairs. A new Kind needs a pair here, or KindName
// gives it an empty name and KindFromName can never return it.
constexpr std::array<std::pair<Kind, std::string_view>, 18> kKindNames{{
    {Kind::Shutter, "shutter"},
    {Kind::Timed, "timed exposure"},
    {Kind::Step, "step exposure"},
    {Kind::Run, "profile run"},
    {Kind::LampOn, "lamp on"},
    {Kind::LampOff, "lamp off"},
    {Kind::Fault, "fault"},
    {Kind::Connect, "connect"},
    {Kind::Disconnect, "disconnect"},
    {Kind::Download, "profile download"},
    {Kind::ClearProfile, "profile clear"},
    {Kind::Admin, "administrator"},
    {Kind::ClockSet, "clock set"},
    {Kind::Journal, "journal"},
    {Kind::SignIn, "sign in"},
    {Kind::SignOut, "sign out"},
    {Kind::SignInRefused, "sign-in refused"},
    {Kind::Locked, "idle lock"},
}};

// None is stored as the empty word, so an empty outcome column reads back as Outcome::None.
constexpr std::array<std::pair<Outcome, std::string_view>, 10> kOutcomeNames{{
    {Outcome::None, ""},
    {Outcome::InProgress, "in progress"},
    {Outcome::Completed, "completed"},
    {Outcome::Stopped, "stopped"},
    {Outcome::UnitFault, "unit fault"},
    {Outcome::LinkLost, "link lost"},
    {Outcome::ProgramEnded, "program ended"},
    {Outcome::Interrupted, "interrupted"},
    {Outcome::NeverOpened, "never opened"},
    {Outcome::ClosedEarly, "closed early"},
}};

// None is the empty word here too; Level, Power and Irradiance each have their own word.
constexpr std::array<std::pair<IntensityMode, std::string_view>, 4> kModeNames{{
    {IntensityMode::None, ""},
    {IntensityMode::Level, "level"},
    {IntensityMode::Power, "power"},
    {IntensityMode::Irradiance, "irradiance"},
}};

// Returns the name of the first pair whose value matches, or an empty view when the value is not
// in the table.
template <typename Value, std::size_t N>
std::string_view NameOf(const std::array<std::pair<Value, std::string_view>, N>& names,
                        Value value) {
    for (const auto& [each, name] : names) {
        if (each == value) {
            return name;
        }
    }
    return {};
}

// Matches names exactly and case-sensitively, so "Shutter" gives nullopt where "shutter" gives
// Kind::Shutter.
template <typename Value, std::size_t N>
std::optional<Value> ValueOf(const std::array<std::pair<Value, std::string_view>, N>& names,
                             std::string_view name) {
    for (const auto& [each, eachName] : names) {
        if (eachName == name) {
            return each;
        }
    }
    return std::nullopt;
}

}  // namespace

std::string_view KindName(Kind kind) {
    return NameOf(kKindNames, kind);
}
std::string_view OutcomeName(Outcome outcome) {
    return NameOf(kOutcomeNames, outcome);
}
std::optional<Kind> KindFromName(std::string_view name) {
    return ValueOf(kKindNames, name);
}
std::optional<Outcome> OutcomeFromName(std::string_view name) {
    return ValueOf(kOutcomeNames, name);
}
std::string_view IntensityModeName(IntensityMode mode) {
    return NameOf(kModeNames, mode);
}
std::optional<IntensityMode> IntensityModeFromName(std::string_view name) {
    return ValueOf(kModeNames, name);
}

bool HasOutcome(Kind kind) {
    // Only the four exposure and run kinds count; every event kind has Outcome::None.
    return kind == Kind::Shutter || kind == Kind::Timed || kind == Kind::Step || kind == Kind::Run;
}

std::string_view DoseUnit(IntensityMode mode) {
    // Level and None set no physical quantity, so they have no dose unit and fall through to the
    // empty word.
    switch (mode) {
        case IntensityMode::Irradiance:
            return "J/cm\u00b2";
        case IntensityMode::Power:
            return "J";
        case IntensityMode::None:
        case IntensityMode::Level:
            break;
    }
    return "";
}

std::string FaultWords(int word) {
    return unit::UnitStatus::FromWord(word).faults().Words();
}

// For example, seconds 12 and millis 345 give 12345. millis is not range-checked, so 1500 adds a
// second and a half.
std::int64_t UtcMillis(std::int64_t seconds, int millis) {
    return seconds * 1000 + millis;
}

}  // namespace haldra::journal
