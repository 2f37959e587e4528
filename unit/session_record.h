// What the unit session puts on record: the unit's identity as read at
// connect, the readings the operator asked for, exposures commanded from
// the main window and every status word a poll read. The journal's
// recorder keeps it; this folder knows no more of the journal than this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace haldra::unit {

// How the intensity was set for an exposure.
enum class IntensityMode : std::uint8_t { None, Level, Power, Irradiance };

// What was set for an exposure, as the operator was shown it.
struct ExposureSettings {
    std::optional<std::int32_t> tenths;
    IntensityMode mode = IntensityMode::None;
    std::optional<double> setpoint;
};

// How the record fares, as the session last looked: whether the station's
// journal file takes rows, how far the plant's server holds them, and
// whether an exposure may start. Values only; the view chooses the words.
struct JournalHealth {
    // The station's file: kept is false while rows go nowhere.
    bool kept = false;
    std::string path;
    bool failing = false;
    std::string problem;  // why the last write or open failed
    std::size_t waiting = 0;
    std::string setAsideAs;  // a damaged file was moved here
    // How many times a journal began anew at the path because the file was
    // removed or replaced; the last time, why and when.
    std::uint64_t restarts = 0;
    std::string restartedBecause;
    std::int64_t restartedUtcMs = 0;

    // The plant's server, when rows are forwarded to one.
    struct Server {
        enum class State : std::uint8_t { Starting, Connected, Unreachable };
        State state = State::Starting;
        std::int64_t sinceUtcMs = 0;  // when it was last found away
        std::int64_t waiting = 0;     // rows it has not yet taken
        std::string problem;
        std::int64_t refused = 0;  // rows it refused for good, set aside
        bool operator==(const Server&) const = default;
    };
    std::optional<Server> server;

    // Why no exposure may start now; empty when one may.
    std::string startRefusal;

    bool operator==(const JournalHealth&) const = default;
};

class SessionRecord {
  public:
    virtual ~SessionRecord() = default;

    // Why no exposure may start now, in words for the operator; empty when
    // one may.
    virtual std::string StartRefusal() const = 0;

    // The unit's identity and settings as read; an identity read once
    // stays until the unit is disconnected. port: the panel's name for it;
    // adapterSerial: the USB adapter's serial number ("" when not known);
    // asset: the station's name for the unit.
    virtual void Connected(const std::string& port, const std::string& adapterSerial,
                           const std::string& asset) = 0;
    virtual void Disconnected(bool linkLost) = 0;
    virtual void LampTypeRead(const std::string& lampType) = 0;
    virtual void LampHoursRead(std::int32_t hours) = 0;
    // Board and I/O revisions in tenths, each when the unit told it.
    virtual void FirmwareRead(std::optional<std::int32_t> board,
                              std::optional<std::int32_t> io) = 0;
    virtual void OutputRead(std::optional<double> maxOutput,
                            std::optional<double> lightGuideMm) = 0;
    virtual void IntensityRead(double value) = 0;

    // Exposures: the command the unit took, every status word the polls
    // read, and the end of the program.
    virtual void ExposureCommanded(bool timed, const ExposureSettings& settings) = 0;
    virtual void CloseCommanded() = 0;
    virtual void StatusSeen(int word) = 0;
    virtual void ProgramEnding() = 0;

    // Who works the unit at a station. Rows from a sign-in on carry the
    // operator; roles: the roles their groups give, in words.
    virtual void SignedIn(const std::string& user, const std::string& roles) = 0;
    // locked: the idle lock signed them out, not they themselves; why says
    // so in words.
    virtual void SignedOut(bool locked, const std::string& why) = 0;
    // The system refused a sign-in: the name as typed, and why in words.
    virtual void SignInRefused(const std::string& user, const std::string& why) = 0;
};

}  // namespace haldra::unit
