/*
 * Runs every Unit call through one place that adds what the bare unit lacks: access checks, the
 * record and signals. A call that changes the unit first passes Checked or CheckedSetting, then
 * goes to unit_: the LinkUnit over the session's own port, or standIn_. Its result passes through
 * Told, which emits linkLost once per opening, or through ToldRead, which also emits valueRead.
 * PollStatus, StartExposure and CloseShutter wrap Status, Run/Open and Close to put what happened
 * on record. A successful open resets the last status and the linkLost flag, and a one-second
 * timer looks at the journal.
 */
#include "unit/unit_session.h"

#include <algorithm>
#include <utility>

namespace haldra::unit {

// unit_ binds to linkUnit_, which is declared before unit_ and so already exists. standIn_ stays
// null, so isOpen and OpenPort use the real port.
UnitSession::UnitSession(std::unique_ptr<SessionRecord> record, QObject* parent)
    : QObject(parent), record_(std::move(record)), unit_(linkUnit_) {}

// standIn must not be null, because unit_ binds to *standIn_. That binding works only because
// standIn_ is declared before unit_ and is initialized first.
UnitSession::UnitSession(std::unique_ptr<SessionRecord> record, std::unique_ptr<Unit> standIn,
                         QObject* parent)
    : QObject(parent), record_(std::move(record)), standIn_(std::move(standIn)), unit_(*standIn_) {}

UnitSession::~UnitSession() = default;

bool UnitSession::OpenPort(int comNumber) {
    // With standIn_ the assignment is itself the result: opening always succeeds and only marks
    // the session open. Otherwise the port runs its opening sequence.
    const bool opened = standIn_ ? (standInOpen_ = true) : link::RunOpenSequence(port_, comNumber);
    Opened(opened);
    return opened;
}

bool UnitSession::OpenDevice(const std::string& device) {
    const bool opened = standIn_ ? (standInOpen_ = true) : link::RunOpenSequence(port_, device);
    Opened(opened);
    return opened;
}

void UnitSession::Opened(bool opened) {
    // Only a successful open clears lastStatus_, so the next poll compares with an all-off unit,
    // and rearms linkLost. A failed open leaves both as they were.
    if (opened) {
        lastStatus_.reset();
        linkLostTold_ = false;
    }
}

void UnitSession::ClosePort() {
    standInOpen_ = false;
    port_.ClosePort();
}

template <typename T>
Result<T> UnitSession::Told(Result<T> result) {
    // Only NoAnswer counts here. linkLostTold_ limits the signal to one per opening: a run of
    // silent calls after the cable is pulled emits it once, until Opened(true) clears the flag.
    if (result.noAnswer() && !linkLostTold_) {
        linkLostTold_ = true;
        emit linkLost();
    }
    return result;
}

namespace {
double ValueOf(double value) {
    return value;
}
double ValueOf(std::int32_t value) {
    return value;
}
// A lamp-hours reading is told as its hours alone, without the lamp-type bit.
double ValueOf(const LampHoursReading& reading) {
    return reading.hours;
}
}  // namespace

template <typename T>
Result<T> UnitSession::ToldRead(Reading reading, Result<T> result) {
    // valueRead goes out only for an accepted read, before the linkLost check. A refused read
    // still passes through Told.
    if (result) {
        emit valueRead(reading, ValueOf(*result));
    }
    return Told(std::move(result));
}

void UnitSession::CheckAccess(bool check) {
    // Changing the mode drops whoever was signed in, with no SignedOut on record, and emits
    // accessChanged.
    checksAccess_ = check;
    signedIn_.reset();
    emit accessChanged();
}

void UnitSession::SignIn(const std::string& user, access::RoleSet roles) {
    // Another operator taking over signs the one before out first, so
    // that each sign-in on record has its end.
    if (signedIn_ && signedIn_->user != user) {
        record_->SignedOut(false, "signed out by " + user + " signing in");
    }
    // When the same user signs in again no sign-out is written: the roles are replaced and a new
    // SignedIn follows.
    signedIn_ = SignedIn{user, roles};
    record_->SignedIn(user, roles.Words());
    emit accessChanged();
}

void UnitSession::SignOut(bool locked, const std::string& why) {
    // With nobody signed in, signing out writes nothing and emits nothing.
    if (!signedIn_) {
        return;
    }
    record_->SignedOut(locked, why);
    signedIn_.reset();
    emit accessChanged();
}

void UnitSession::SignInRefused(const std::string& user, const std::string& why) {
    record_->SignInRefused(user, why);
}

bool UnitSession::Allows(access::Action action) const {
    // With checks off every action is allowed, even when nobody is signed in.
    if (!checksAccess_) {
        return true;
    }
    return signedIn_ && access::Allows(signedIn_->roles, action);
}

std::string UnitSession::WhyNot(access::Action action) const {
    if (Allows(action)) {
        return {};
    }
    // For example, with checks on and nobody signed in, a LampOn refusal names the action after
    // "sign in to".
    if (!signedIn_) {
        return "Nobody is signed in: sign in to " + std::string(access::ActionName(action)) + ".";
    }
    return access::WhyNot(signedIn_->roles, action);
}

template <typename Call>
Ack UnitSession::Checked(std::initializer_list<access::Action> actions, Call call) {
    // Any one allowed action is enough, so Unlock passes for a user who may only run profiles.
    // actions must not be empty, because the first one gives the reason. A refused call never
    // reaches unit_, so it cannot emit linkLost. accessRefusal_ is not cleared when a call passes.
    if (std::none_of(actions.begin(), actions.end(),
                     [this](access::Action action) { return Allows(action); })) {
        accessRefusal_ = WhyNot(*actions.begin());
        return Ack::Refused(Refusal::NotSent, {});
    }
    return call();
}

template <typename Call>
Ack UnitSession::CheckedSetting(access::Action action, Call call) {
    // While a profile runs, a setting passes if either its own action or RunProfile is allowed.
    // For example, SetExposureTime from a user allowed only RunProfile is sent mid-run but refused
    // otherwise.
    if (profileRunning_) {
        return Checked({action, access::Action::RunProfile}, std::move(call));
    }
    return Checked({action}, std::move(call));
}

void UnitSession::WatchJournal(std::function<JournalHealth()> look) {
    // A new look replaces the old one and forgets the last health told, so the first look after it
    // is always emitted. The timer is connected and started only once, so calling again adds no
    // second connection.
    lookAtJournal_ = std::move(look);
    journalHealthTold_.reset();
    if (!journalWatch_.isActive()) {
        journalWatch_.setInterval(1000);
        connect(&journalWatch_, &QTimer::timeout, this, &UnitSession::LookAtJournal);
        journalWatch_.start();
    }
    LookAtJournal();
}

void UnitSession::LookAtJournal() {
    if (!lookAtJournal_) {
        return;
    }
    JournalHealth health = lookAtJournal_();
    // startRefusal is overwritten from the record on every look. Health is emitted only when some
    // field differs from what was last told.
    health.startRefusal = record_->StartRefusal();
    if (journalHealthTold_ != health) {
        journalHealthTold_ = health;
        emit journalHealth(health);
    }
}

Result<UnitStatus> UnitSession::PollStatus() {
    auto status = Status();
    if (status) {
        // The first poll after opening compares with a default UnitStatus. A refused poll leaves
        // lastStatus_ and the record untouched.
        const UnitStatus before = lastStatus_.value_or(UnitStatus{});
        lastStatus_ = *status;
        record_->StatusSeen(status->word);
        emit statusChanged(*status, Changes(before, *status));
    }
    return status;
}

Ack UnitSession::StartExposure(bool timed, const ExposureSettings& settings) {
    // The record's refusal is checked before access and before anything is sent. accessRefusal_
    // stays unchanged here, and StartRefusal gives the reason.
    if (!record_->StartRefusal().empty()) {
        return Ack::Refused(Refusal::NotSent, {});
    }
    // Run and Open are the session's own checked calls, so access can still refuse with NotSent.
    // The exposure goes on record only when the unit accepted it.
    auto opened = timed ? Run() : Open();
    if (opened) {
        record_->ExposureCommanded(timed, settings);
    }
    return opened;
}

Ack UnitSession::CloseShutter() {
    // Close is never refused for access, so the record depends only on the unit's answer.
    auto closed = Close();
    if (closed) {
        record_->CloseCommanded();
    }
    return closed;
}

Ack UnitSession::Connect() {
    // Connect is the only session call here that needs an action; Local, Unlocal and Disconnect
    // below need none.
    return Checked({access::Action::Connect}, [&] { return Told(unit_.Connect()); });
}

// Local, Unlocal and Disconnect hold or let go of the front panel and the
// port; no light changes. The end of the program and a lost link send them
// whoever is at the unit, signed in or not.
Ack UnitSession::Local() {
    return Told(unit_.Local());
}

Ack UnitSession::Unlocal() {
    return Told(unit_.Unlocal());
}

Ack UnitSession::Disconnect() {
    return Told(unit_.Disconnect());
}

Result<UnitStatus> UnitSession::Status() {
    // Status alone emits no statusChanged and writes nothing to the record; PollStatus does both.
    return Told(unit_.Status());
}

Ack UnitSession::SetExposureTime(std::int32_t tenths) {
    return CheckedSetting(access::Action::SetExposureTime,
                          [&] { return Told(unit_.SetExposureTime(tenths)); });
}

Ack UnitSession::SetIrisLevel(int percent) {
    return CheckedSetting(access::Action::SetIris,
                          [&] { return Told(unit_.SetIrisLevel(percent)); });
}

Ack UnitSession::SetPowerSetpoint(double watts) {
    return CheckedSetting(access::Action::SetSetPoints,
                          [&] { return Told(unit_.SetPowerSetpoint(watts)); });
}

Ack UnitSession::SetIrradianceSetpoint(double wcm2) {
    return CheckedSetting(access::Action::SetSetPoints,
                          [&] { return Told(unit_.SetIrradianceSetpoint(wcm2)); });
}

Result<std::int32_t> UnitSession::ExposureTime() {
    // Readings need no access check. Each passes through ToldRead, so every listener sees the
    // value whoever asked.
    return ToldRead(Reading::ExposureTime, unit_.ExposureTime());
}

Result<std::int32_t> UnitSession::IrisLevel() {
    return ToldRead(Reading::IrisLevel, unit_.IrisLevel());
}

Result<double> UnitSession::PowerSetpoint() {
    return ToldRead(Reading::PowerSetpoint, unit_.PowerSetpoint());
}

Result<double> UnitSession::IrradianceSetpoint() {
    return ToldRead(Reading::IrradianceSetpoint, unit_.IrradianceSetpoint());
}

Result<double> UnitSession::MaxOutput() {
    return ToldRead(Reading::MaxOutput, unit_.MaxOutput());
}

Result<double> UnitSession::LightGuide() {
    return ToldRead(Reading::LightGuide, unit_.LightGuide());
}

Result<double> UnitSession::Intensity() {
    return ToldRead(Reading::Intensity, unit_.Intensity());
}

Result<LampHoursReading> UnitSession::LampHours() {
    return ToldRead(Reading::LampHours, unit_.LampHours());
}

Result<std::int32_t> UnitSession::CalibrationCounter() {
    return ToldRead(Reading::CalibrationCounter, unit_.CalibrationCounter());
}

Ack UnitSession::LampOn() {
    return Checked({access::Action::LampOn}, [&] { return Told(unit_.LampOn()); });
}

Ack UnitSession::LampOff() {
    return Checked({access::Action::LampOff}, [&] { return Told(unit_.LampOff()); });
}

Ack UnitSession::Run() {
    return Checked({access::Action::TimedExposure}, [&] { return Told(unit_.Run()); });
}

Ack UnitSession::Open() {
    return Checked({access::Action::Shutter}, [&] { return Told(unit_.Open()); });
}

// Never refused: stopping light is a safety step anyone at the unit may take,
// also while the station is locked in the middle of an exposure or a run.
Ack UnitSession::Close() {
    return Told(unit_.Close());
}

// Acknowledging an alarm belongs to running the lamp: the shift's work.
Ack UnitSession::ClearAlarm() {
    return Checked({access::Action::LampOn}, [&] { return Told(unit_.ClearAlarm()); });
}

// The calibration decides what the set points mean: the process's to change.
Ack UnitSession::ClearCalibration() {
    return Checked({access::Action::SetSetPoints}, [&] { return Told(unit_.ClearCalibration()); });
}

// A run start on firmware that stores profiles first unlocks and clears the
// stored one, so running a profile takes these two as well; sending steps
// stays the process's alone.
Ack UnitSession::Unlock(int code) {
    return Checked({access::Action::DownloadProfile, access::Action::ClearUnitProfile,
                    access::Action::RunProfile},
                   [&] { return Told(unit_.Unlock(code)); });
}

Ack UnitSession::AnnounceProfile(int steps) {
    return Checked({access::Action::DownloadProfile},
                   [&] { return Told(unit_.AnnounceProfile(steps)); });
}

Ack UnitSession::StoreStep(const link::StepRecord& record) {
    return Checked({access::Action::DownloadProfile},
                   [&] { return Told(unit_.StoreStep(record)); });
}

Ack UnitSession::ClearProfile() {
    return Checked({access::Action::ClearUnitProfile, access::Action::RunProfile},
                   [&] { return Told(unit_.ClearProfile()); });
}

Result<std::int32_t> UnitSession::BoardRevision() {
    // Revision, lamp-compatibility and PLC-mode reads use Told only, so they emit no valueRead.
    return Told(unit_.BoardRevision());
}

Result<std::int32_t> UnitSession::IoRevision() {
    return Told(unit_.IoRevision());
}

Result<std::int32_t> UnitSession::LampCompatibility() {
    return Told(unit_.LampCompatibility());
}

Ack UnitSession::SetLampCompatibility(int word) {
    // Both writes of administrator settings need AdministratorSettings, while their reads need
    // only an open port.
    return Checked({access::Action::AdministratorSettings},
                   [&] { return Told(unit_.SetLampCompatibility(word)); });
}

Result<std::int32_t> UnitSession::PlcMode() {
    return Told(unit_.PlcMode());
}

Ack UnitSession::SetPlcMode(int mode) {
    return Checked({access::Action::AdministratorSettings},
                   [&] { return Told(unit_.SetPlcMode(mode)); });
}

}  // namespace haldra::unit
