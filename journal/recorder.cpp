/*
 * Builds journal entries from what the rest of the program reports (the link coming and going,
 * each polled status word, commanded and seen exposures, profile runs and their steps, sign-ins,
 * admin changes) and hands them to an optional sink. Every entry gets a fresh id, the station, the
 * unit identity known at that moment, a wall-clock start and the local UTC offset. An open
 * exposure, step or run is kept in a member from its first row until Close or RunEnded fills in
 * its end and puts it again under the same id. Durations come from the monotonic clock; the wall
 * clock only stamps starts, and a jump in it is journalled as its own row. Unit facts (lamp,
 * firmware, output) are stored when read and appear only on entries made afterwards.
 */
#include "journal/recorder.h"

#include <pwd.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QSysInfo>
#include <QUuid>
#include <cstdlib>

#include "journal/process_identity.h"
#include "link/number_text.h"

namespace haldra::journal {

namespace {

// A random UUID as text without braces, so ids from different stations or runs do not collide.
std::string NewId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

// Level and any value the switch does not name fall through to the return below.
IntensityMode ModeOf(profiles::IntensityMode mode) {
    switch (mode) {
        case profiles::IntensityPower:
            return IntensityMode::Power;
        case profiles::IntensityIrradiance:
            return IntensityMode::Irradiance;
        case profiles::IntensityLevel:
            break;
    }
    return IntensityMode::Level;
}

// This text is what Store hashes into the profile id, so any change to its wording or number
// formats gives every stored profile a new id.
std::string ProfileText(const profiles::Profile& profile) {
    namespace field = profiles::field;
    std::string text = std::string("mode ") + field::IntensityName(profile.mode) + ", cycles " +
                       std::to_string(profile.cycles) + "\n";
    int number = 1;
    for (const auto& step : profile.steps) {
        text += "step " + std::to_string(number++) + ": exposure " +
                field::FormatSeconds(step.exposureTenths) + " s, dwell " +
                field::FormatSeconds(step.dwellTenths) + " s, " +
                field::IntensityName(profile.mode) + " " +
                field::FormatIntensity(profile.mode, step.intensity) + " " +
                field::IntensityUnit(profile.mode) + "\n";
    }
    return text;
}

}  // namespace

// The user falls back to the numeric uid when the passwd lookup finds no entry; the start key lets
// a later run tell this process from another that reuses its id.
Station ThisStation() {
    Station station;
    station.host = QSysInfo::machineHostName().toStdString();
    if (const passwd* entry = getpwuid(getuid())) {
        station.user = entry->pw_name;
    } else {
        station.user = std::to_string(getuid());
    }
    station.processId = getpid();
    station.processStart = ProcessStartKey(station.processId);
    return station;
}

Recorder::Recorder(const Clock& clock, Station station)
    : clock_(clock), station_(std::move(station)) {}

void Recorder::Put(const Entry& entry) {
    // Checked first, so a clock-set row reaches the sink ahead of the entry that revealed it.
    NoteClockSetting();
    if (sink_) {
        sink_->Put(entry);
    }
}

// Empty unless the journal is required; then the sink's reason for not being durable, or "no
// journal is open" without a sink, becomes the refusal text.
std::string Recorder::StartRefusal() const {
    if (!journalRequired_) {
        return {};
    }
    const std::string why = sink_ ? sink_->NotDurableBecause() : "no journal is open";
    if (why.empty()) {
        return {};
    }
    return "The exposure journal cannot be written (" + why +
           "). This station starts no exposure, profile run or download while its journal "
           "cannot keep the record (setting [Journal] Required). Free the disk or fix the "
           "journal file; the buttons work again as soon as it can be written.";
}

void Recorder::NoteClockSetting() {
    constexpr std::int64_t kSettingMs = 1000;  // less is drift, or the poll's own jitter
    // Wall time minus monotonic time stays constant while neither clock is set; a change of more
    // than a second means the wall clock moved. Example: 5000 before and 8500 now gives by = 3500
    // and "set forward by 3.500 s"; a change of 900 is ignored.
    const std::int64_t ahead = NowMs() - MonotonicMs();
    const std::optional<std::int64_t> before = wallAheadMs_;
    wallAheadMs_ = ahead;
    // The first call only records a baseline; the baseline is updated even when no row is written.
    if (!before || std::abs(ahead - *before) <= kSettingMs || !sink_) {
        return;
    }
    const std::int64_t by = ahead - *before;
    Entry entry = NewEntry(Kind::ClockSet);
    entry.detail = std::string("the station's clock was set ") + (by > 0 ? "forward" : "back") +
                   " by " + QString::number(static_cast<double>(std::abs(by)) / 1000.0, 'f', 3)
                                .toStdString() +
                   " s; durations are measured without it";
    sink_->Put(entry);
}

std::int64_t Recorder::NowMs() const {
    const WallTime now = clock_.Now();
    return UtcMillis(now.seconds, now.millis);
}

Entry Recorder::NewEntry(Kind kind) const {
    Entry entry;
    entry.id = NewId();
    entry.kind = kind;
    entry.station = station_;
    entry.unit = unit_;
    entry.startedUtcMs = NowMs();
    // The offset is taken for the start instant itself, in whole minutes, so rows on either side
    // of a daylight-saving change carry different offsets.
    entry.utcOffsetMinutes = static_cast<std::int32_t>(
        QDateTime::fromMSecsSinceEpoch(entry.startedUtcMs).offsetFromUtc() / 60);
    // Kinds with an outcome start as InProgress until they are closed.
    entry.outcome = HasOutcome(kind) ? Outcome::InProgress : Outcome::None;
    return entry;
}

void Recorder::Event(Kind kind, const std::string& detail, std::optional<int> statusWord) {
    Entry entry = NewEntry(kind);
    entry.detail = detail;
    entry.statusWord = statusWord;
    Put(entry);
}

// Identity is set before the Connect row is made, so that row already carries the unit.
void Recorder::Connected(const std::string& port, const std::string& adapterSerial,
                         const std::string& asset) {
    unit_.port = port;
    unit_.adapterSerial = adapterSerial;
    unit_.asset = asset;
    Event(Kind::Connect, "");
}

// The open exposure is closed while unit_ still names the unit; only after the Disconnect row is
// the identity cleared and the last status forgotten, so the next connection's first word counts
// as a first word.
void Recorder::Disconnected(bool linkLost) {
    EndExposure(linkLost ? Outcome::LinkLost : Outcome::Completed);
    Event(Kind::Disconnect, linkLost ? "the unit stopped answering" : "");
    unit_ = UnitIdentity{};
    lastStatus_.reset();
}

void Recorder::LampTypeRead(const std::string& lampType) {
    unit_.lampType = lampType;
}

void Recorder::LampHoursRead(std::int32_t hours) {
    unit_.lampHours = hours;
}

// Gives "board X", "I/O Y" or "board X, I/O Y"; when neither revision is given the firmware
// already known is kept.
void Recorder::FirmwareRead(std::optional<std::int32_t> board, std::optional<std::int32_t> io) {
    std::string revisions;
    if (board) {
        revisions = "board " + link::FormatRevision(*board);
    }
    if (io) {
        revisions += (revisions.empty() ? "I/O " : ", I/O ") + link::FormatRevision(*io);
    }
    if (!revisions.empty()) {
        unit_.firmware = revisions;
    }
}

// A missing reading keeps the value read before.
void Recorder::OutputRead(std::optional<double> maxOutput, std::optional<double> lightGuideMm) {
    if (maxOutput) {
        maxOutput_ = maxOutput;
    }
    if (lightGuideMm) {
        lightGuideMm_ = lightGuideMm;
    }
}

void Recorder::ExposureCommanded(bool timed, const ExposureSettings& settings) {
    // A commanded exposure ends any one still open as Completed, which Close may still turn into
    // NeverOpened or ClosedEarly.
    EndExposure(Outcome::Completed);
    Entry entry = NewEntry(timed ? Kind::Timed : Kind::Shutter);
    entry.setTenths = timed ? settings.tenths : std::nullopt;
    entry.intensityMode = settings.mode;
    entry.setpoint = settings.setpoint;
    if (settings.mode == IntensityMode::Power || settings.mode == IntensityMode::Irradiance) {
        // Maximum output is recorded only for modes that have a dose.
        entry.maxOutput = maxOutput_;
    }
    entry.lightGuideMm = lightGuideMm_;
    // Accepted and started are equal until the shutter is first seen open, when startedUtcMs moves
    // to that moment.
    entry.acceptedUtcMs = entry.startedUtcMs;
    exposure_ = entry;
    exposureSeen_.Reset(MonotonicMs());
    exposureFaultWord_.reset();
    closeCommanded_ = false;
    Put(entry);
}

void Recorder::CloseCommanded() {
    // Stays false when no exposure is open, so a close command then affects nothing later.
    closeCommanded_ = exposure_.has_value();
}

void Recorder::StatusSeen(int word) {
    NoteClockSetting();
    const unit::UnitStatus now = unit::UnitStatus::FromWord(word);
    const std::optional<unit::UnitStatus> before = lastStatus_;
    lastStatus_ = now;
    // The first word after connecting switched nothing; every fault in it
    // is new to the journal.
    unit::FaultSet cameUp = now.faults();
    // With an earlier word only the changes count: lamp switching and faults that newly came up.
    if (before) {
        const unit::StatusChange change = unit::Changes(*before, now);
        if (change.lampSwitchedOn || change.lampSwitchedOff) {
            Event(change.lampSwitchedOn ? Kind::LampOn : Kind::LampOff, "", word);
        }
        cameUp = change.faultsUp;
    }
    for (const unit::Fault fault : cameUp.List()) {
        Event(Kind::Fault, std::string(unit::FaultName(fault)), word);
        // The exposure it came up in ends as a fault, when the shutter is
        // seen closed; a fault latched before it does not count.
        if (exposure_ && !exposureFaultWord_) {
            exposureFaultWord_ = word;
        }
    }

    const bool open = now.shutterOpen;
    // Recorded as an untimed shutter exposure with default settings; acceptedUtcMs is cleared
    // because no command was accepted.
    if (open && !exposure_) {
        // Opened without a command from here: a trigger at the unit.
        ExposureCommanded(false, {});
        exposure_->detail = "opened at the unit";
        exposure_->acceptedUtcMs.reset();
    }
    if (!exposure_) {
        return;
    }
    if (open) {
        // Only the first open sighting returns true, so the start is moved once.
        if (exposureSeen_.SawOpen(MonotonicMs())) {
            exposure_->startedUtcMs = NowMs();
        }
    } else {
        // A timed exposure the unit took but never opened is over once its
        // time and the second a unit may take to open have passed.
        constexpr std::int64_t kOpeningMs = 1000;
        // Example: 50 tenths set gives 5000 ms plus 1000 ms, so the exposure is over 6000 ms after
        // startedMono with the shutter never seen open.
        const bool timeUp =
            exposure_->kind == Kind::Timed && exposure_->setTenths &&
            MonotonicMs() - exposureSeen_.startedMono >= *exposure_->setTenths * 100 + kOpeningMs;
        // A closed shutter ends the exposure only once it was seen open, a close was commanded or
        // a timed one ran out; otherwise it may still open. A fault word wins over a commanded
        // stop, which wins over completion.
        if (exposureSeen_.firstOpen || closeCommanded_ || timeUp) {
            const bool stopped = closeCommanded_ && exposure_->kind == Kind::Timed;
            EndExposure(exposureFaultWord_ ? Outcome::UnitFault
                        : stopped          ? Outcome::Stopped
                                           : Outcome::Completed,
                        exposureFaultWord_);
        }
    }
}

void Recorder::IntensityRead(double value) {
    if (exposure_) {
        exposure_->intensityReading = value;
    }
}

void Recorder::ProgramEnding() {
    EndExposure(Outcome::ProgramEnded);
    RunAbandoned();
}

void Recorder::SignedIn(const std::string& user, const std::string& roles) {
    station_.operatorName = user;
    Event(Kind::SignIn, roles.empty() ? std::string() : "roles: " + roles);
}

void Recorder::SignedOut(bool locked, const std::string& why) {
    // The row carries who left; the rows after it carry nobody. An
    // exposure or run in progress keeps the operator who started it.
    Event(locked ? Kind::Locked : Kind::SignOut, why);
    station_.operatorName.clear();
}

void Recorder::SignInRefused(const std::string& user, const std::string& why) {
    Event(Kind::SignInRefused, "user " + user + ": " + why);
}

// A status word passed in takes the place of the fault word noted during the exposure.
void Recorder::EndExposure(Outcome outcome, std::optional<int> statusWord) {
    if (!exposure_) {
        return;
    }
    Close(*exposure_, outcome, statusWord ? statusWord : exposureFaultWord_, exposureSeen_);
    exposure_.reset();
    exposureFaultWord_.reset();
    closeCommanded_ = false;
}

// Every sighting updates lastOpen; the first also sets firstOpen and moves startedMono to it and
// returns true, so times are measured from the first open.
bool Recorder::SeenTimes::SawOpen(std::int64_t now) {
    lastOpen = now;
    if (firstOpen) {
        return false;
    }
    firstOpen = startedMono = now;
    return true;
}

void Recorder::Close(Entry& entry, Outcome outcome, std::optional<int> statusWord,
                     const SeenTimes& seen) {
    // Polls 25 ms apart see the shutter open and closed each up to a poll
    // late; a shorter time than this less than the set one was cut short.
    constexpr std::int64_t kMeasuringToleranceMs = 100;
    const std::int64_t now = MonotonicMs();
    // The end is the start plus monotonic time elapsed, so setting the wall clock during an
    // exposure does not shift it. Example: start 1000000, startedMono 200, now 5200 gives 1005000.
    entry.endedUtcMs = entry.startedUtcMs + (now - seen.startedMono);
    entry.statusWord = statusWord;
    if (seen.firstOpen) {
        // With the link lost, the shutter is known open only as far as the
        // last poll that answered.
        const std::int64_t end = outcome == Outcome::LinkLost ? *seen.lastOpen : now;
        entry.measuredMs = end - *seen.firstOpen;
    }
    // A timed exposure completed only when it was seen open for its time.
    if (outcome == Outcome::Completed && entry.setTenths) {
        if (!seen.firstOpen) {
            outcome = Outcome::NeverOpened;
        } else if (*entry.measuredMs < *entry.setTenths * 100 - kMeasuringToleranceMs) {
            outcome = Outcome::ClosedEarly;
        }
    }
    // Also applies when the caller reports NeverOpened directly, clearing any time seen.
    if (outcome == Outcome::NeverOpened) {
        entry.measuredMs = 0;
    }
    entry.outcome = outcome;
    // The dose as the panel works it out: the set point times the time
    // exposed; the set time when it ran whole, what was seen otherwise.
    const bool hasDose =
        entry.intensityMode == IntensityMode::Power || entry.intensityMode == IntensityMode::Irradiance;
    if (hasDose && entry.setpoint) {
        const double setpoint = *entry.setpoint;
        const std::optional<double> seenSeconds =
            entry.measuredMs ? std::optional(static_cast<double>(*entry.measuredMs) / 1000.0)
                             : std::nullopt;
        if (outcome == Outcome::Completed && entry.setTenths) {
            // Example: set point 2.0 for 50 tenths gives a dose of 10.0.
            entry.dose = setpoint * (*entry.setTenths / 10.0);
        } else if (outcome == Outcome::LinkLost) {
            // The unit went on without the panel: how long is not known,
            // only what was seen and, for a timed one, its set time.
            const auto figure = [](double dose) {
                return QString::number(dose, 'f', 3).toStdString();
            };
            const std::string unit(DoseUnit(entry.intensityMode));
            const std::string least = figure(setpoint * seenSeconds.value_or(0.0));
            // The detail is replaced, not appended. Example: set point 2.0, 3000 ms seen and 50
            // tenths set gives "dose unknown: between 6.000 and 10.000" followed by the unit.
            entry.detail = entry.setTenths ? "dose unknown: between " + least + " and " +
                                                 figure(setpoint * (*entry.setTenths / 10.0)) +
                                                 " " + unit
                                           : "dose unknown: at least " + least + " " + unit;
        } else if (seenSeconds) {
            entry.dose = setpoint * *seenSeconds;
        }
    }
    Put(entry);
}

// Identical profile text gives the same hex id; the sink receives the text each time, including
// repeats.
StoredProfile Recorder::Store(const profiles::Profile& profile) {
    StoredProfile stored;
    stored.text = ProfileText(profile);
    stored.id = QCryptographicHash::hash(QByteArray::fromStdString(stored.text),
                                         QCryptographicHash::Sha256)
                    .toHex()
                    .toStdString();
    if (sink_) {
        sink_->PutProfile(stored);
    }
    return stored;
}

void Recorder::ProfileDownloaded(const profiles::Profile& profile) {
    Entry entry = NewEntry(Kind::Download);
    entry.profileId = Store(profile).id;
    entry.intensityMode = ModeOf(profile.mode);
    entry.cyclesPlanned = profile.cycles;
    entry.detail = std::to_string(profile.steps.size()) + " steps";
    Put(entry);
}

void Recorder::ProfileCleared() {
    Event(Kind::ClearProfile, "");
}

void Recorder::AdminChanged(const std::string& what) {
    Event(Kind::Admin, what);
}

void Recorder::RunBegan(const profiles::Profile& profile, std::int32_t cycles, double maxOutput,
                        bool continued) {
    // Called first, so a step or run left open gets its ProgramEnded row before the new run's row.
    RunAbandoned();  // a run left open is not carried into another
    profile_ = profile;
    maxOutput_ = maxOutput;
    Entry entry = NewEntry(Kind::Run);
    entry.profileId = Store(profile).id;
    entry.fileName = nextRunFile_;
    entry.intensityMode = ModeOf(profile.mode);
    entry.cyclesPlanned = cycles;
    // A continued run shares the first run's id as its runId, which links the pieces; otherwise
    // this run becomes the first that a later continuation refers to.
    if (continued && !firstRunId_.empty()) {
        entry.runId = firstRunId_;
        entry.detail = "continued";
    } else {
        firstRunId_ = entry.id;
    }
    run_ = entry;
    runStartedMono_ = MonotonicMs();
    Put(entry);
}

// Ignored without a run; step is 1-based, and at() throws when it is outside the profile.
void Recorder::ExposureBegan(int step, std::int32_t cycle, std::int32_t tenths) {
    if (!run_) {
        return;
    }
    const auto& profileStep = profile_.steps.at(static_cast<std::size_t>(step - 1));
    Entry entry = NewEntry(Kind::Step);
    entry.runId = run_->id;
    entry.profileId = run_->profileId;
    entry.fileName = run_->fileName;
    entry.step = step;
    entry.cycle = cycle;
    entry.setTenths = tenths;
    entry.intensityMode = ModeOf(profile_.mode);
    entry.setpoint = profiles::field::IntensityValue(profile_.mode, profileStep.intensity);
    if (entry.intensityMode != IntensityMode::Level) {
        entry.maxOutput = maxOutput_;
    }
    entry.lightGuideMm = lightGuideMm_;
    entry.acceptedUtcMs = entry.startedUtcMs;
    step_ = entry;
    stepSeen_.Reset(MonotonicMs());
    Put(entry);
}

void Recorder::ShutterSeenOpen() {
    // Only the first sighting of a step moves its start.
    if (step_ && stepSeen_.SawOpen(MonotonicMs())) {
        step_->startedUtcMs = NowMs();
    }
}

void Recorder::ExposureEnded(profiles::ExposureEnd end, std::optional<int> statusWord) {
    switch (end) {
        case profiles::ExposureEnd::Completed:
            EndStep(Outcome::Completed, statusWord);
            break;
        case profiles::ExposureEnd::Stopped:
            EndStep(Outcome::Stopped, statusWord);
            break;
        case profiles::ExposureEnd::UnitFault:
            EndStep(Outcome::UnitFault, statusWord);
            break;
        case profiles::ExposureEnd::NeverOpened:
            EndStep(Outcome::NeverOpened, statusWord);
            break;
        case profiles::ExposureEnd::LinkLost:
            EndStep(Outcome::LinkLost, statusWord);
            break;
        // An abandoned exposure is journalled as ended by the program.
        case profiles::ExposureEnd::Abandoned:
            EndStep(Outcome::ProgramEnded, statusWord);
            break;
    }
}

void Recorder::EndStep(Outcome outcome, std::optional<int> statusWord) {
    if (!step_) {
        return;
    }
    Close(*step_, outcome, statusWord, stepSeen_);
    step_.reset();
}

void Recorder::RunEnded(profiles::RunOutcome outcome, bool noResponse,
                        std::int32_t cyclesCompleted, std::optional<int> statusWord) {
    if (!run_) {
        return;
    }
    // Terminated becomes Stopped, a failure becomes LinkLost without a response and UnitFault
    // otherwise, and any other outcome Completed.
    Outcome ended = Outcome::Completed;
    if (outcome == profiles::RunTerminated) {
        ended = Outcome::Stopped;
    } else if (outcome == profiles::RunFailed) {
        ended = noResponse ? Outcome::LinkLost : Outcome::UnitFault;
    }
    run_->endedUtcMs = run_->startedUtcMs + (MonotonicMs() - runStartedMono_);
    run_->outcome = ended;
    run_->cyclesCompleted = cyclesCompleted;
    // The status word is kept only for a unit fault.
    run_->statusWord = ended == Outcome::UnitFault ? statusWord : std::nullopt;
    Put(*run_);
    run_.reset();
    // After a stopped run firstRunId_ is kept, so the next RunBegan with continued set links to
    // it.
    if (ended != Outcome::Stopped) {
        firstRunId_.clear();  // only a stopped run can be continued
    }
}

void Recorder::RunAbandoned() {
    // The step is closed before the run, so its row comes first.
    EndStep(Outcome::ProgramEnded, std::nullopt);
    if (!run_) {
        return;
    }
    run_->endedUtcMs = run_->startedUtcMs + (MonotonicMs() - runStartedMono_);
    run_->outcome = Outcome::ProgramEnded;
    Put(*run_);
    run_.reset();
    firstRunId_.clear();
}

}  // namespace haldra::journal
