// Turns what the panel and the run see into journal rows: an exposure row
// when the unit takes the command ("in progress"), written again when the
// status polls see the shutter close or the exposure ends otherwise; events
// as they happen. The recorder only hands rows on: it never waits, so it
// may be called from the exchange path. Durations come from the monotonic
// clock, so that a wall clock set forward or back bends none of them; the
// setting itself is a row of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "journal/entry.h"
#include "platform/clock/clock.h"
#include "profiles/profile_record.h"
#include "unit/session_record.h"
#include "unit/unit_status.h"

namespace haldra::journal {

// Where rows go; the journal's writer queues them.
class RowSink {
  public:
    virtual ~RowSink() = default;
    virtual void Put(const Entry& entry) = 0;
    virtual void PutProfile(const StoredProfile& profile) = 0;
    // Why rows cannot be kept on the disk now; empty when they can.
    virtual std::string NotDurableBecause() const { return {}; }
};

using ExposureSettings = unit::ExposureSettings;

// The station this program runs on: host name, user and process.
Station ThisStation();

class Recorder final : public profiles::ProfileRecord, public unit::SessionRecord {
  public:
    Recorder(const Clock& clock, Station station);
    // Where rows go from now on; nullptr: nowhere.
    void SetSink(RowSink* sink) { sink_ = sink; }
    // A station that needs its journal starts no exposure, run or download
    // while the journal cannot keep what it would record.
    void RequireJournal(bool required) { journalRequired_ = required; }
    // Why nothing may start now, in words for the operator; empty when
    // anything may.
    std::string StartRefusal() const override;

    // The unit's identity and settings as the panel reads them; an identity
    // read once stays until the unit is disconnected.
    // port: the panel's name for it; adapterSerial: the USB adapter's serial
    // number ("" when not known); asset: the station's name for the unit.
    void Connected(const std::string& port, const std::string& adapterSerial,
                   const std::string& asset) override;
    void Disconnected(bool linkLost) override;
    void LampTypeRead(const std::string& lampType) override;
    void LampHoursRead(std::int32_t hours) override;
    // Board and I/O revisions in tenths, each when the unit told it.
    void FirmwareRead(std::optional<std::int32_t> board, std::optional<std::int32_t> io) override;
    void OutputRead(std::optional<double> maxOutput, std::optional<double> lightGuideMm) override;

    // Exposures from the main window: the command the unit took, every
    // status word the polls read, readings and the end of the program.
    void ExposureCommanded(bool timed, const ExposureSettings& settings) override;
    void CloseCommanded() override;
    void StatusSeen(int word) override;
    void IntensityRead(double value) override;
    void ProgramEnding() override;
    void SignedIn(const std::string& user, const std::string& roles) override;
    void SignedOut(bool locked, const std::string& why) override;
    void SignInRefused(const std::string& user, const std::string& why) override;

    // The Rampline window's record.
    void NextRunFrom(const std::string& fileName) override { nextRunFile_ = fileName; }
    void ProfileDownloaded(const profiles::Profile& profile) override;
    void ProfileCleared() override;
    void AdminChanged(const std::string& what);

    // The run engine's record.
    void RunBegan(const profiles::Profile& profile, std::int32_t cycles, double maxOutput,
                  bool continued) override;
    void ExposureBegan(int step, std::int32_t cycle, std::int32_t tenths) override;
    void ShutterSeenOpen() override;
    void ExposureEnded(profiles::ExposureEnd end, std::optional<int> statusWord) override;
    void RunEnded(profiles::RunOutcome outcome, bool noResponse, std::int32_t cyclesCompleted,
                  std::optional<int> statusWord) override;
    void RunAbandoned() override;

  private:
    std::int64_t NowMs() const;
    std::int64_t MonotonicMs() const { return clock_.MillisSinceStart(); }
    // A row of its own when the wall clock moved more than a second against
    // the monotonic one since the last look.
    void NoteClockSetting();
    Entry NewEntry(Kind kind) const;
    void Event(Kind kind, const std::string& detail, std::optional<int> statusWord = {});
    // Ends the main window's exposure, now.
    void EndExposure(Outcome outcome, std::optional<int> statusWord = {});
    void EndStep(Outcome outcome, std::optional<int> statusWord);
    // Monotonic times of an exposure: its start (that of startedUtcMs), the
    // first and the last poll that saw its shutter open.
    struct SeenTimes {
        std::int64_t startedMono = 0;
        std::optional<std::int64_t> firstOpen;
        std::optional<std::int64_t> lastOpen;
        void Reset(std::int64_t now) { *this = SeenTimes{now, {}, {}}; }
        // True for the first poll, which starts the exposure's time.
        bool SawOpen(std::int64_t now);
    };
    // Finishes an exposure row's times and dose and writes it.
    void Close(Entry& entry, Outcome outcome, std::optional<int> statusWord, const SeenTimes& seen);
    StoredProfile Store(const profiles::Profile& profile);
    void Put(const Entry& entry);

    RowSink* sink_ = nullptr;
    bool journalRequired_ = false;
    const Clock& clock_;
    Station station_;
    UnitIdentity unit_;
    std::optional<double> maxOutput_;
    std::optional<double> lightGuideMm_;
    std::optional<unit::UnitStatus> lastStatus_;  // as the last poll read it
    std::optional<std::int64_t> wallAheadMs_;     // wall less monotonic, last looked at

    // Monotonic times are kept beside each open row's start.
    std::optional<Entry> exposure_;  // the main window's, while it runs
    SeenTimes exposureSeen_;
    bool closeCommanded_ = false;
    std::optional<int> exposureFaultWord_;  // a fault came up during it

    std::string nextRunFile_;
    std::optional<Entry> run_;
    std::int64_t runStartedMono_ = 0;
    std::string firstRunId_;  // the run a continuation continues
    profiles::IntensityMode runMode_ = profiles::IntensityLevel;
    std::optional<Entry> step_;
    SeenTimes stepSeen_;
    std::int32_t stepIntensity_ = 0;
    profiles::Profile profile_;
};

}  // namespace haldra::journal
