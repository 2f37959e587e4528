// The unit as one object. The session alone owns the serial port, the
// exchange over it and the record of what happens with the unit; every
// client (the main window's operations, the Rampline run, the
// Administrator window, a remote front end) asks it. It is itself a Unit,
// so a client holds no more than the typed calls, and it tells what it
// sees by signals.
//
// Requests are taken in turn: an exchange waits in poll() on the thread
// that owns the session and runs no event loop meanwhile, so no other
// client's request can start while one is on the wire. A client on another
// thread posts its request to the session's thread.
//
// At a station the session also holds who is signed in, and every call that
// changes the unit asks the table of roles before it is sent: a window that
// forgot to grey a button, or a remote client, is held to the same table.
// Reading calls and the status poll need only an open port.
#pragma once

#include <QObject>
#include <QTimer>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

#include "access/roles.h"
#include "link/exchange.h"
#include "link/exchange_trace.h"
#include "link/serial_port.h"
#include "unit/session_record.h"
#include "unit/unit.h"
#include "unit/unit_status.h"

namespace haldra::unit {

// The readings a call gives, told by valueRead whoever asked.
enum class Reading : std::uint8_t {
    ExposureTime,        // tenths of a second
    IrisLevel,           // percent
    PowerSetpoint,       // W
    IrradianceSetpoint,  // W/cm²
    MaxOutput,
    LightGuide,  // diameter in mm
    Intensity,
    LampHours,
    CalibrationCounter,
};

// The operator signed in at a station and the roles their groups give.
struct SignedIn {
    std::string user;
    access::RoleSet roles;
};

class UnitSession final : public QObject, public Unit {
    Q_OBJECT

  public:
    // What happens with the unit goes to record, which the session keeps.
    explicit UnitSession(std::unique_ptr<SessionRecord> record, QObject* parent = nullptr);
    // A session whose calls go to standIn instead of over a port of its
    // own: a double of the unit in a test. Opening a port then opens
    // nothing and always succeeds.
    UnitSession(std::unique_ptr<SessionRecord> record, std::unique_ptr<Unit> standIn,
                QObject* parent = nullptr);
    ~UnitSession() override;
    UnitSession(const UnitSession&) = delete;
    UnitSession& operator=(const UnitSession&) = delete;

    // The port: "COM<n>" through the port map, or a device path. False
    // when a step of opening failed; port() tells which and why.
    bool OpenPort(int comNumber);
    bool OpenDevice(const std::string& device);
    void ClosePort();
    bool isOpen() const { return standIn_ ? standInOpen_ : port_.isOpen(); }
    const link::SerialPort& port() const { return port_; }
    // Every exchange from now on also goes to trace (nullptr: none).
    void TraceExchanges(link::ExchangeTrace* trace) { exchange_.SetTrace(trace); }

    SessionRecord& record() { return *record_; }

    // From now on the session looks at the record's health every second
    // through look (which may only read, never wait on a disk or a server)
    // and tells journalHealth when it changed; it looks once at once.
    void WatchJournal(std::function<JournalHealth()> look);
    // Looks now rather than at the next second.
    void LookAtJournal();

    // Reads the status word, puts it on record and tells it with what
    // changed since the word before (the first word after the port opened
    // is compared with a unit that is all off).
    Result<UnitStatus> PollStatus();
    // The last word a poll read since the port opened.
    const std::optional<UnitStatus>& lastStatus() const { return lastStatus_; }
    // Opens the shutter for a timed exposure of the set time or until
    // closed, and puts it on record when the unit took it. While the record
    // says no exposure may start, nothing is sent: NotSent, and
    // StartRefusal() gives the reason.
    Ack StartExposure(bool timed, const ExposureSettings& settings);
    std::string StartRefusal() const { return record_->StartRefusal(); }
    // Closes the shutter, on record when the unit took it.
    Ack CloseShutter();

    // Whether calls that change the unit ask the table of roles: a station
    // does, a personal PC (the default) does not. Nobody is signed in when
    // it starts checking.
    void CheckAccess(bool check);
    bool checksAccess() const { return checksAccess_; }
    // Who is signed in from now on; accessChanged tells it. Signing out
    // leaves a running exposure alone: the unit times it, and closing the
    // shutter is never refused.
    void SignIn(const std::string& user, access::RoleSet roles);
    // locked: by the idle lock, which why tells of in words.
    void SignOut(bool locked = false, const std::string& why = {});
    // A sign-in the system refused, for the record.
    void SignInRefused(const std::string& user, const std::string& why);
    const std::optional<SignedIn>& signedIn() const { return signedIn_; }
    // Whether the session would send the call that does action now. Always
    // true when access is not checked; never when nobody is signed in.
    bool Allows(access::Action action) const;
    // Empty when allowed; otherwise one sentence for the control that does
    // the action and for the message of a refused call.
    std::string WhyNot(access::Action action) const;
    // Why the last call refused for its action was not sent. A refused call
    // answers NotSent with no reply, as nothing reached the unit.
    const std::string& AccessRefusal() const { return accessRefusal_; }

    // The typed calls, each one exchange over the session's port. Those
    // that change the unit are NotSent when the table refuses them (see
    // AccessRefusal).
    Ack Connect() override;
    Ack Local() override;
    Ack Unlocal() override;
    Ack Disconnect() override;
    Result<UnitStatus> Status() override;
    Ack SetExposureTime(std::int32_t tenths) override;
    Ack SetIrisLevel(int percent) override;
    Ack SetPowerSetpoint(double watts) override;
    Ack SetIrradianceSetpoint(double wcm2) override;
    Result<std::int32_t> ExposureTime() override;
    Result<std::int32_t> IrisLevel() override;
    Result<double> PowerSetpoint() override;
    Result<double> IrradianceSetpoint() override;
    Result<double> MaxOutput() override;
    Result<double> LightGuide() override;
    Result<double> Intensity() override;
    Result<LampHoursReading> LampHours() override;
    Result<std::int32_t> CalibrationCounter() override;
    Ack LampOn() override;
    Ack LampOff() override;
    Ack Run() override;
    Ack Open() override;
    Ack Close() override;
    Ack ClearAlarm() override;
    void ProfileRunning(bool running) override { profileRunning_ = running; }
    Ack ClearCalibration() override;
    Ack Unlock(int code) override;
    Ack AnnounceProfile(int steps) override;
    Ack StoreStep(const link::StepRecord& record) override;
    Ack ClearProfile() override;
    Result<std::int32_t> BoardRevision() override;
    Result<std::int32_t> IoRevision() override;
    Result<std::int32_t> LampCompatibility() override;
    Ack SetLampCompatibility(int word) override;
    Result<std::int32_t> PlcMode() override;
    Ack SetPlcMode(int mode) override;

  signals:
    void statusChanged(const haldra::unit::UnitStatus& status,
                       const haldra::unit::StatusChange& change);
    // A call went unanswered even after its repeat: the unit or its cable
    // is gone. Told once until the port is opened again.
    void linkLost();
    // A call read a value from the unit (the value as the unit sent it).
    void valueRead(haldra::unit::Reading reading, double value);
    // What the last look at the record found, when it differs from the look
    // before.
    void journalHealth(const haldra::unit::JournalHealth& health);
    // Someone signed in or out, or access began or stopped being checked.
    void accessChanged();

  private:
    // Tells linkLost when result is the line's silence.
    template <typename T>
    Result<T> Told(Result<T> result);
    // Told, and valueRead when the unit gave the value.
    template <typename T>
    Result<T> ToldRead(Reading reading, Result<T> result);
    void Opened(bool opened);
    // Sends call when any of the actions is allowed; otherwise NotSent, with
    // the first action's reason kept for AccessRefusal.
    template <typename Call>
    Ack Checked(std::initializer_list<access::Action> actions, Call call);
    // A setting of the unit: its own action, or, while a profile runs, the
    // right to run a profile, whose steps set the time and intensity.
    template <typename Call>
    Ack CheckedSetting(access::Action action, Call call);

    std::unique_ptr<SessionRecord> record_;
    link::SerialPort port_;
    link::CommandExchange exchange_{port_};
    LinkUnit linkUnit_{exchange_};
    std::unique_ptr<Unit> standIn_;
    bool standInOpen_ = false;
    // Where the calls go: the unit over the port, or the stand-in.
    Unit& unit_;
    std::optional<UnitStatus> lastStatus_;
    bool linkLostTold_ = false;
    std::function<JournalHealth()> lookAtJournal_;
    QTimer journalWatch_;
    std::optional<JournalHealth> journalHealthTold_;
    bool checksAccess_ = false;
    std::optional<SignedIn> signedIn_;
    bool profileRunning_ = false;
    std::string accessRefusal_;
};

}  // namespace haldra::unit
