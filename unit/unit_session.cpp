#include "unit/unit_session.h"

#include <utility>

namespace haldra::unit {

UnitSession::UnitSession(std::unique_ptr<SessionRecord> record, QObject* parent)
    : QObject(parent), record_(std::move(record)), unit_(linkUnit_) {}

UnitSession::UnitSession(std::unique_ptr<SessionRecord> record, std::unique_ptr<Unit> standIn,
                         QObject* parent)
    : QObject(parent), record_(std::move(record)), standIn_(std::move(standIn)), unit_(*standIn_) {}

UnitSession::~UnitSession() = default;

bool UnitSession::OpenPort(int comNumber) {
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
double ValueOf(const LampHoursReading& reading) {
    return reading.hours;
}
}  // namespace

template <typename T>
Result<T> UnitSession::ToldRead(Reading reading, Result<T> result) {
    if (result) {
        emit valueRead(reading, ValueOf(*result));
    }
    return Told(std::move(result));
}

void UnitSession::WatchJournal(std::function<JournalHealth()> look) {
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
    health.startRefusal = record_->StartRefusal();
    if (journalHealthTold_ != health) {
        journalHealthTold_ = health;
        emit journalHealth(health);
    }
}

Result<UnitStatus> UnitSession::PollStatus() {
    auto status = Status();
    if (status) {
        const UnitStatus before = lastStatus_.value_or(UnitStatus{});
        lastStatus_ = *status;
        record_->StatusSeen(status->word);
        emit statusChanged(*status, Changes(before, *status));
    }
    return status;
}

Ack UnitSession::StartExposure(bool timed, const ExposureSettings& settings) {
    if (!record_->StartRefusal().empty()) {
        return Ack::Refused(Refusal::NotSent, {});
    }
    auto opened = timed ? Run() : Open();
    if (opened) {
        record_->ExposureCommanded(timed, settings);
    }
    return opened;
}

Ack UnitSession::CloseShutter() {
    auto closed = Close();
    if (closed) {
        record_->CloseCommanded();
    }
    return closed;
}

Ack UnitSession::Connect() {
    return Told(unit_.Connect());
}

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
    return Told(unit_.Status());
}

Ack UnitSession::SetExposureTime(std::int32_t tenths) {
    return Told(unit_.SetExposureTime(tenths));
}

Ack UnitSession::SetIrisLevel(int percent) {
    return Told(unit_.SetIrisLevel(percent));
}

Ack UnitSession::SetPowerSetpoint(double watts) {
    return Told(unit_.SetPowerSetpoint(watts));
}

Ack UnitSession::SetIrradianceSetpoint(double wcm2) {
    return Told(unit_.SetIrradianceSetpoint(wcm2));
}

Result<std::int32_t> UnitSession::ExposureTime() {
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
    return Told(unit_.LampOn());
}

Ack UnitSession::LampOff() {
    return Told(unit_.LampOff());
}

Ack UnitSession::Run() {
    return Told(unit_.Run());
}

Ack UnitSession::Open() {
    return Told(unit_.Open());
}

Ack UnitSession::Close() {
    return Told(unit_.Close());
}

Ack UnitSession::ClearAlarm() {
    return Told(unit_.ClearAlarm());
}

Ack UnitSession::ClearCalibration() {
    return Told(unit_.ClearCalibration());
}

Ack UnitSession::Unlock(int code) {
    return Told(unit_.Unlock(code));
}

Ack UnitSession::AnnounceProfile(int steps) {
    return Told(unit_.AnnounceProfile(steps));
}

Ack UnitSession::StoreStep(const link::StepRecord& record) {
    return Told(unit_.StoreStep(record));
}

Ack UnitSession::ClearProfile() {
    return Told(unit_.ClearProfile());
}

Result<std::int32_t> UnitSession::BoardRevision() {
    return Told(unit_.BoardRevision());
}

Result<std::int32_t> UnitSession::IoRevision() {
    return Told(unit_.IoRevision());
}

Result<std::int32_t> UnitSession::LampCompatibility() {
    return Told(unit_.LampCompatibility());
}

Ack UnitSession::SetLampCompatibility(int word) {
    return Told(unit_.SetLampCompatibility(word));
}

Result<std::int32_t> UnitSession::PlcMode() {
    return Told(unit_.PlcMode());
}

Ack UnitSession::SetPlcMode(int mode) {
    return Told(unit_.SetPlcMode(mode));
}

}  // namespace haldra::unit
