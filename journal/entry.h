// One line of the exposure journal: an exposure, a profile run or an event
// of the unit, with who, where and on what it happened. Rows are whole
// values: a row is written when its exposure starts and written again,
// whole, when it ends; the store keeps the last version by its id.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "unit/session_record.h"

namespace haldra::journal {

enum class Kind : std::uint8_t {
    Shutter,  // the shutter opened by hand (or at the unit) and closed again
    Timed,    // a timed exposure from the main window
    Step,     // one exposure of a profile step
    Run,      // a profile run
    LampOn,
    LampOff,
    Fault,  // a fault bit of the status word came up
    Connect,
    Disconnect,
    Download,      // a profile downloaded to the unit
    ClearProfile,  // the unit's stored profile cleared
    Admin,         // a change made in the Administrator window
    ClockSet,      // the station's wall clock was set forward or back
    Journal,       // the journal itself: a file started anew, records held over or lost
    // At a shared station: an operator signed in, signed out, was refused,
    // or was signed out by the idle lock.
    SignIn,
    SignOut,
    SignInRefused,
    Locked,
};

enum class Outcome : std::uint8_t {
    None,  // events have no outcome
    InProgress,
    Completed,
    Stopped,    // by the operator
    UnitFault,  // the status word is on the row
    LinkLost,
    ProgramEnded,  // the program or its window ended under it
    Interrupted,   // found "in progress" when the program next started
    NeverOpened,   // the unit took the command; its shutter was never seen open
    ClosedEarly,   // seen open, then closed before the set time was up
};

inline constexpr Kind kAllKinds[] = {
    Kind::Shutter,      Kind::Timed,         Kind::Step,     Kind::Run,        Kind::LampOn,
    Kind::LampOff,      Kind::Fault,         Kind::Connect,  Kind::Disconnect, Kind::Download,
    Kind::ClearProfile, Kind::Admin,         Kind::ClockSet, Kind::Journal,    Kind::SignIn,
    Kind::SignOut,      Kind::SignInRefused, Kind::Locked,
};
inline constexpr Outcome kAllOutcomes[] = {
    Outcome::None,        Outcome::InProgress,  Outcome::Completed,    Outcome::Stopped,
    Outcome::UnitFault,   Outcome::LinkLost,    Outcome::ProgramEnded, Outcome::Interrupted,
    Outcome::NeverOpened, Outcome::ClosedEarly,
};

// The words stored in the journal and shown in its window: one place.
std::string_view KindName(Kind kind);
std::string_view OutcomeName(Outcome outcome);
std::optional<Kind> KindFromName(std::string_view name);
std::optional<Outcome> OutcomeFromName(std::string_view name);
// Exposures and runs have an outcome; events have none.
bool HasOutcome(Kind kind);

// The faults a row's status word tells of, as unit::FaultSet::Words gives
// them ("alarm, lamp out"); empty when none is up. The journal's queries
// and export show a row's word by it.
std::string FaultWords(int statusWord);

// Who and what the row happened with.
struct Station {
    std::string host;
    std::string user;
    std::int64_t processId = 0;
    std::string processStart;  // tells this process from a later one with its id
    // At a shared station, the operator signed in to the panel (their own
    // account, which the program need not run as); empty elsewhere.
    std::string operatorName;
    bool operator==(const Station&) const = default;
};

struct UnitIdentity {
    std::string port;      // as the panel names it (an alias of the device)
    std::string firmware;  // board and I/O revisions, read at connect
    std::string lampType;
    std::optional<std::int32_t> lampHours;
    std::string adapterSerial;  // the USB serial adapter's serial number
    std::string asset;          // the station's name for the unit
    bool operator==(const UnitIdentity&) const = default;
};

// How the intensity was set for an exposure.
using IntensityMode = unit::IntensityMode;
std::string_view IntensityModeName(IntensityMode mode);
std::optional<IntensityMode> IntensityModeFromName(std::string_view name);
// The unit of a dose: J/cm² for irradiance, J for power.
std::string_view DoseUnit(IntensityMode mode);

struct Entry {
    std::string id;  // unique across stations (a random UUID)
    Kind kind = Kind::Connect;
    Station station;
    UnitIdentity unit;
    // An exposure starts when its shutter is seen open; acceptedUtcMs is
    // when the unit took the command that opened it.
    std::int64_t startedUtcMs = 0;
    std::optional<std::int64_t> endedUtcMs;
    std::optional<std::int64_t> acceptedUtcMs;
    std::optional<std::int32_t> utcOffsetMinutes;  // the station's, at the start
    // When the station's journal service took this version, by its clock;
    // empty for a row a panel wrote to its own file.
    std::optional<std::int64_t> receivedUtcMs;
    Outcome outcome = Outcome::None;
    std::optional<std::int32_t> statusWord;

    // What was set for an exposure
    std::optional<std::int32_t> setTenths;
    IntensityMode intensityMode = IntensityMode::None;
    std::optional<double> setpoint;  // W, W/cm² or whole percent
    std::optional<double> maxOutput;
    std::optional<double> lightGuideMm;
    // What happened
    std::optional<std::int64_t> measuredMs;  // shutter seen open to seen closed
    std::optional<double> dose;              // in DoseUnit(intensityMode)
    std::optional<double> intensityReading;

    // Profile runs and their steps
    std::string runId;                  // a step's run; a continued run's first run
    std::optional<std::int32_t> step;   // 1-based
    std::optional<std::int32_t> cycle;  // 1-based
    std::string profileId;              // content hash of the profile text
    std::string fileName;
    std::optional<std::int32_t> cyclesPlanned;
    std::optional<std::int32_t> cyclesCompleted;

    std::string detail;  // events: what happened, in words

    bool operator==(const Entry&) const = default;
};

// A profile as stored once by its content.
struct StoredProfile {
    std::string id;  // hex SHA-256 of text
    std::string text;
    bool operator==(const StoredProfile&) const = default;
};

std::int64_t UtcMillis(std::int64_t seconds, int millis);

}  // namespace haldra::journal
