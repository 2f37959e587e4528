// The profile run as a state machine that owns no window. The window's
// graph timer calls Tick every 20 ms; each tick does at most one pass of
// the run: one command of a step's set-up, or one check of the running
// phase with at most one status poll. Start, Stop and Continue come from
// the buttons between ticks, never inside one, so no handler runs inside
// another and a message box open on the window does not hold the run up.
//
// For every step: the intensity ("SIL", "SPW" or "SIR"), the exposure time
// ("STM") and "RUN"; then the exposure, timed from the first poll that
// sees the shutter open, and the dwell, until the shutter has been seen
// closed and the dwell time less the next step's set-up time has passed.
// Whenever the run gives up on a phase, is stopped or is abandoned while
// the unit may be exposing, it closes the shutter before it says anything.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "link/frame.h"
#include "platform/clock/clock.h"
#include "platform/ui/dialog_controls.h"
#include "profiles/profile.h"
#include "profiles/run_graph_drawing.h"
#include "unit/unit_status.h"

namespace haldra::profiles {

// The unit as the run talks to it; one exchange per call.
class RunUnit {
  public:
    virtual ~RunUnit() = default;
    virtual link::ExchangeStatus SetIntensity(IntensityMode mode, std::int32_t intensity) = 0;
    virtual link::ExchangeStatus SetExposureTime(std::int32_t tenths) = 0;
    virtual link::ExchangeStatus Run() = 0;
    // StatusData with the status word in word when the unit answered one.
    virtual link::ExchangeStatus Status(int& word) = 0;
    virtual link::ExchangeStatus CloseShutter() = 0;
    virtual link::ExchangeStatus ClearAlarm() = 0;
};

enum RunOutcome : std::uint8_t { RunCompleted = 0, RunFailed = 1, RunTerminated = 2 };

enum class StepLamp {
    Off,
    Exposure,
    Dwell,
    // A Stop left the lamp lit as it was; it says so.
    StoppedInExposure,
    StoppedInDwell,
};

struct RunMessage {
    std::string text;
    std::string caption;
    ui::Icon icon = ui::Icon::None;
    bool operator==(const RunMessage&) const = default;
};

// What the window shows of the run.
class RunObserver {
  public:
    virtual ~RunObserver() = default;
    virtual void ShowStepLamp(int row, StepLamp lamp) = 0;
    virtual void ShowCyclesLeft(std::int32_t cycles) = 0;
    // Told after the safety commands its cause called for went out.
    virtual void ShowMessage(const RunMessage& message) = 0;
    // The run is over; noResponse: an exchange went unanswered.
    virtual void RunEnded(RunOutcome outcome, bool noResponse) = 0;
};

// How a step's exposure ended, for the record.
enum class ExposureEnd : std::uint8_t {
    Completed,  // the shutter was seen closed after it
    Stopped,
    UnitFault,    // the unit reported a fault, or its shutter did not close
    NeverOpened,  // the unit took "RUN" but its shutter was never seen open
    LinkLost,
    Abandoned,  // the window or the program went away under it
};

// What the journal keeps of a run. Calls come from inside Start, Stop,
// Continue, Tick and Abandon, in the order things happened; a record must
// not talk to the unit nor wait.
class RunRecord {
  public:
    virtual ~RunRecord() = default;
    // cycles: the cycles this start or continuation has left to run.
    virtual void RunBegan(const Profile& profile, std::int32_t cycles, double maxOutput,
                          bool continued) = 0;
    // step and cycle count from 1; the unit took "RUN".
    virtual void ExposureBegan(int step, std::int32_t cycle, std::int32_t tenths) = 0;
    // A poll in the exposure saw the shutter open; the first is its opening,
    // the last what is known of it when the link is lost.
    virtual void ShutterSeenOpen() = 0;
    // statusWord: the word that told of a fault (or the last one seen).
    virtual void ExposureEnded(ExposureEnd end, std::optional<int> statusWord) = 0;
    virtual void RunEnded(RunOutcome outcome, bool noResponse, std::int32_t cyclesCompleted,
                          std::optional<int> statusWord) = 0;
    virtual void RunAbandoned() = 0;
};

class RunEngine {
  public:
    RunEngine(RunUnit& unit, RunObserver& observer, RunGraphDrawing& graph, const Clock& clock)
        : unit_(unit), observer_(observer), graph_(graph), clock_(clock) {}

    // Where the run's exposures are recorded; none until set.
    void SetRecord(RunRecord* record) { record_ = record; }

    // maxOutput bounds the power or irradiance the unit takes.
    void Start(const Profile& profile, double maxOutput);
    // Ends the run at once: closes the shutter when a step's exposure or
    // dwell runs; "Continue" then resumes it.
    void Stop();
    // Resumes a stopped run with the table as it is now: a step edited
    // after Stop runs with its new values.
    void Continue(const Profile& profile, double maxOutput);
    void Tick();
    // The window or the program goes away under a run: one "CLS", and the
    // run ends without a word.
    void Abandon();

    bool running() const { return phase_ != Phase::Idle; }
    bool canContinue() const { return canContinue_; }

  private:
    enum class Phase {
        Idle,
        SetIntensity,
        SetExposureTime,
        StartExposure,
        Exposure,
        Dwell,
        Finishing,
    };
    // What Continue does with the step the run stopped at.
    enum class Resume { FromStart, RepeatStep, AfterStep };

    double Now() const;
    void Begin(bool continued);
    void StartCycle();
    void BeginStep();
    void SendIntensity();
    void SendExposureTime();
    void SendRun();
    // The reply to one send of a step's set-up: on to next once received;
    // "EXP" waits 100 ms before the next send; anything else is sent again,
    // up to eight sends in all.
    void SetUpReply(link::ExchangeStatus reply, Phase next);
    void EnterDwell();
    void ExposurePass();
    void DwellPass();
    // One status poll of a phase; false when the run ended on it.
    bool PollInPhase();
    void StepDone();
    void StepFailed();
    void EndCycle();
    void Finish();
    void EnterPhase(Phase phase);
    // "CLR" when the status has the alarm up; false when unanswered.
    bool ClearAlarmIfUp(const unit::UnitStatus& status);
    // "CLS"; false (and the run marked failed) when unanswered.
    bool CloseShutter();
    void Message(const std::string& text, const char* caption, ui::Icon icon);
    // Ends the record of the step's exposure, when one is open.
    void EndExposureRecord(ExposureEnd end, std::optional<int> statusWord = std::nullopt);

    RunUnit& unit_;
    RunObserver& observer_;
    RunGraphDrawing& graph_;
    const Clock& clock_;
    RunRecord* record_ = nullptr;

    Profile profile_;
    double maxOutput_ = 0;
    Phase phase_ = Phase::Idle;
    RunOutcome outcome_ = RunCompleted;
    bool noResponse_ = false;
    bool canContinue_ = false;

    std::int32_t cyclesLeft_ = 0;
    std::int32_t savedCycles_ = 0;
    bool cycleCounted_ = false;  // the running cycle is off cyclesLeft_
    int step_ = 0;
    int startStep_ = 0;
    Resume resume_ = Resume::FromStart;
    std::int32_t resumeTenths_ = 0;

    std::int32_t exposureTenths_ = 0;
    std::int32_t dwellTenths_ = 0;
    int sends_ = 0;
    double nextSendAt_ = 0;
    double phaseStart_ = 0;
    double lastPoll_ = 0;
    bool shutterOpen_ = false;      // as the last poll of this exposure or dwell saw it
    bool shutterSeenOpen_ = false;  // this step's exposure was seen open
    // A "RUN" went out and neither an answered "CLS" nor a poll after the
    // exposure has shown the shutter closed since.
    bool shutterMayBeOpen_ = false;
    bool closeUnanswered_ = false;  // the last "CLS" went unanswered

    bool exposureRecorded_ = false;  // a step's exposure record is open
    std::int32_t cyclesCompleted_ = 0;
    std::optional<int> lastWord_;
};

}  // namespace haldra::profiles
