#include "journal/entry.h"

#include <array>
#include <utility>

#include "link/commands.h"

namespace haldra::journal {

namespace {

constexpr std::array<std::pair<Kind, std::string_view>, 14> kKindNames{{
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
}};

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

constexpr std::array<std::pair<IntensityMode, std::string_view>, 4> kModeNames{{
    {IntensityMode::None, ""},
    {IntensityMode::Level, "level"},
    {IntensityMode::Power, "power"},
    {IntensityMode::Irradiance, "irradiance"},
}};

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
    return kind == Kind::Shutter || kind == Kind::Timed || kind == Kind::Step || kind == Kind::Run;
}

std::string_view DoseUnit(IntensityMode mode) {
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

std::vector<std::string_view> FaultsIn(int word) {
    namespace status = link::cmd::status;
    const bool alarm = (word & status::Alarm) != 0;
    const std::pair<bool, std::string_view> faults[] = {
        {alarm, "alarm"},
        {(word & status::HomingError) != 0, "shutter homing error"},
        {(word & status::ExposureFault) != 0, "exposure fault"},
        {alarm && (word & status::LampOn) == 0, "lamp out"},
    };
    std::vector<std::string_view> up;
    for (const auto& [isUp, words] : faults) {
        if (isUp) {
            up.push_back(words);
        }
    }
    return up;
}

std::string FaultWords(int word) {
    std::string text;
    for (const std::string_view words : FaultsIn(word)) {
        text += (text.empty() ? "" : ", ") + std::string(words);
    }
    return text;
}

std::int64_t UtcMillis(std::int64_t seconds, int millis) {
    return seconds * 1000 + millis;
}

}  // namespace haldra::journal
