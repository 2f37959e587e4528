#include "profiles/run_engine.h"

#include <algorithm>

#include "link/number_text.h"
#include "link/step_record.h"
#include "unit/unit_status.h"

namespace haldra::profiles {

namespace {

constexpr int kMaxSends = 8;
constexpr double kExpRetrySeconds = 0.1;
constexpr double kPollSpacing = 0.025;
constexpr double kShutterOpenLimit = 1.0;   // past the exposure time
constexpr double kShutterCloseLimit = 5.0;  // past the dwell wait
// The next step's intensity, "STM" and "RUN" take about this long; the
// dwell wait leaves it out.
constexpr std::int32_t kStepSetUpTenths = 2;
// The shortest exposure the unit takes, and so the least a stopped
// exposure is resumed with.
constexpr std::int32_t kMinResumedTenths = 2;

constexpr const char* kShutterUnknown =
    "The unit did not answer \"CLS\": its shutter may still be open. Check the unit and "
    "the cable.";

const char* UnitError(const unit::UnitStatus& status) {
    if (status.homingError) {
        return "Shutter homing error has occurred. The Lamp will be turned off";
    }
    if (!status.lampOn) {
        return "Bulb error-please check lamp";
    }
    if (status.exposureFault) {
        return "Exposure failure has occerred!";
    }
    return nullptr;
}

}  // namespace

double RunEngine::Now() const {
    return static_cast<double>(clock_.MillisSinceStart()) / 1000.0;
}

void RunEngine::Message(const std::string& text, const char* caption, ui::Icon icon) {
    observer_.ShowMessage({text, caption, icon});
}

void RunEngine::EnterPhase(Phase phase) {
    phase_ = phase;
    sends_ = 0;
    nextSendAt_ = 0;
}

void RunEngine::Start(const Profile& profile, double maxOutput) {
    if (running() || profile.steps.empty() || profile.cycles < 1) {
        return;
    }
    profile_ = profile;
    maxOutput_ = maxOutput;
    cyclesLeft_ = profile.cycles;
    startStep_ = 0;
    resume_ = Resume::FromStart;
    Begin(false);
}

void RunEngine::Continue(const Profile& profile, double maxOutput) {
    if (running() || !canContinue_ || profile.steps.empty() || profile.cycles < 1) {
        return;
    }
    profile_ = profile;
    maxOutput_ = maxOutput;
    cyclesLeft_ = std::min(savedCycles_, profile.cycles);
    Begin(true);
}

void RunEngine::Begin(bool continued) {
    outcome_ = RunCompleted;
    noResponse_ = false;
    canContinue_ = false;
    cyclesCompleted_ = 0;
    lastWord_.reset();
    // Nothing seen before this start counts for its steps.
    shutterOpen_ = false;
    shutterSeenOpen_ = false;
    closeUnanswered_ = false;
    if (record_) {
        record_->RunBegan(profile_, cyclesLeft_, maxOutput_, continued);
    }
    StartCycle();
}

void RunEngine::StartCycle() {
    --cyclesLeft_;
    cycleCounted_ = true;
    if (resume_ == Resume::FromStart) {
        graph_.StartCycle(Now());
        if (startStep_ == 0) {
            graph_.Init(profile_.mode);
            graph_.FitToProfile(profile_);
        }
    } else {
        // A continued run draws on from where it stopped.
        graph_.StartPhase(Now());
    }
    step_ = startStep_;
    if (step_ >= static_cast<int>(profile_.steps.size())) {
        // The step the run stopped at was taken out of the table since:
        // its cycle ends there.
        resume_ = Resume::FromStart;
        startStep_ = 0;
        EndCycle();
        return;
    }
    BeginStep();
}

void RunEngine::BeginStep() {
    const ProfileStep& step = profile_.steps[static_cast<std::size_t>(step_)];
    const bool resumed = resume_ != Resume::FromStart && step_ == startStep_;
    const Resume resume = resume_;
    if (resumed) {
        resume_ = Resume::FromStart;
        startStep_ = 0;
    }
    if (resumed && resume == Resume::AfterStep) {
        // Its dwell was cut short: the run goes on with the next step.
        StepDone();
        return;
    }
    if (resumed) {
        // What was left of it, unless the step was shortened since.
        exposureTenths_ = std::min(resumeTenths_, step.exposureTenths);
    } else {
        exposureTenths_ = step.exposureTenths;
        graph_.WidenForStep(profile_, step_);
    }
    dwellTenths_ = std::max(step.dwellTenths - kStepSetUpTenths, 0);
    EnterPhase(Phase::SetIntensity);
}

void RunEngine::Tick() {
    switch (phase_) {
        case Phase::Idle:
            return;
        case Phase::SetIntensity:
            SendIntensity();
            break;
        case Phase::SetExposureTime:
            SendExposureTime();
            break;
        case Phase::StartExposure:
            SendRun();
            break;
        case Phase::Exposure:
            ExposurePass();
            break;
        case Phase::Dwell:
            DwellPass();
            break;
        case Phase::Finishing:
            Finish();
            return;
    }
    if (running() && phase_ != Phase::Finishing) {
        const bool exposing = phase_ == Phase::Exposure;
        graph_.Plot(Now(), exposing ? field::IntensityValue(
                                          profile_.mode,
                                          profile_.steps[static_cast<std::size_t>(step_)].intensity)
                                    : 0);
    }
}

void RunEngine::SendIntensity() {
    if (Now() < nextSendAt_) {
        return;  // the unit said it is busy exposing: ask again a little later
    }
    const std::int32_t intensity = profile_.steps[static_cast<std::size_t>(step_)].intensity;
    if (sends_ == 0 && !field::IntensityAllowed(profile_.mode, intensity, maxOutput_)) {
        switch (profile_.mode) {
            case IntensityLevel:
                Message("Value is outside allowable range! ( 1% - 100% )", "Error",
                        ui::Icon::Error);
                break;
            case IntensityPower:
                Message("Value is outside allowable range!", "Error", ui::Icon::Error);
                Message(
                    "Value is outside allowable range! The minimun power value is 0.25W, The "
                    "maximum power value is " +
                        link::FormatFixed(maxOutput_, 2) + "W",
                    "Error", ui::Icon::Error);
                break;
            case IntensityIrradiance:
                Message("Value is outside allowable range!", "Error", ui::Icon::Error);
                Message(
                    "Value is outside allowable range! The minimun irradiance value is "
                    "0.5W/cm², The maximum irradiance value is " +
                        link::FormatFixed(maxOutput_, 2) + "W/cm²",
                    "Error", ui::Icon::Error);
                break;
        }
        StepFailed();
        return;
    }
    ++sends_;
    const auto reply = unit_.SetIntensity(profile_.mode, intensity);
    if (reply == link::StatusNoResponse) {
        noResponse_ = true;
        StepFailed();
    } else if (reply == link::StatusNeedCal) {
        Message("Please Calibrate the unit!", "Info", ui::Icon::Information);
        StepFailed();
    } else {
        SetUpReply(reply, Phase::SetExposureTime);
    }
}

void RunEngine::SendExposureTime() {
    if (Now() < nextSendAt_) {
        return;
    }
    ++sends_;
    const auto reply = unit_.SetExposureTime(exposureTenths_);
    if (reply == link::StatusInvalid) {
        Message("Value is outside allowable range!(0.5s~999.9s)", "Error", ui::Icon::Error);
        StepFailed();
    } else {
        SetUpReply(reply, Phase::StartExposure);
    }
}

void RunEngine::SetUpReply(link::ExchangeStatus reply, Phase next) {
    if (reply == link::StatusReceived) {
        EnterPhase(next);
        return;
    }
    if (reply == link::StatusExp) {
        nextSendAt_ = Now() + kExpRetrySeconds;
    }
    if (sends_ >= kMaxSends) {
        noResponse_ = noResponse_ || reply == link::StatusNoResponse;
        StepFailed();
    }
}

void RunEngine::SendRun() {
    const auto reply = unit_.Run();
    // A "RUN" whose answer was lost may still have opened the shutter.
    shutterMayBeOpen_ =
        shutterMayBeOpen_ || reply == link::StatusReceived || reply == link::StatusNoResponse;
    if (reply != link::StatusReceived) {
        noResponse_ = noResponse_ || reply == link::StatusNoResponse;
        StepFailed();
        return;
    }
    if (step_ >= 1) {
        observer_.ShowStepLamp(step_ - 1, StepLamp::Off);
    }
    observer_.ShowStepLamp(step_, StepLamp::Exposure);
    if (record_) {
        record_->ExposureBegan(step_ + 1, profile_.cycles - cyclesLeft_, exposureTenths_);
        exposureRecorded_ = true;
    }
    const double now = Now();
    graph_.StartPhase(now);
    phaseStart_ = now;
    lastPoll_ = 0;
    // Only a poll after this "RUN" can tell that its shutter opened.
    shutterOpen_ = false;
    shutterSeenOpen_ = false;
    EnterPhase(Phase::Exposure);
}

bool RunEngine::PollInPhase() {
    int word = 0;
    const auto reply = unit_.Status(word);
    if (reply == link::StatusNoResponse) {
        noResponse_ = true;
        outcome_ = RunFailed;
        EndExposureRecord(ExposureEnd::LinkLost);
        EndCycle();
        return false;
    }
    if (reply != link::StatusData) {
        return true;
    }
    lastWord_ = word;
    const unit::UnitStatus status = unit::UnitStatus::FromWord(word);
    shutterOpen_ = status.shutterOpen;
    const char* error = UnitError(status);
    if (!error) {
        return true;
    }
    // The unit is made safe first; the operator is told after.
    outcome_ = RunFailed;
    EndExposureRecord(ExposureEnd::UnitFault, word);
    ClearAlarmIfUp(status);
    CloseShutter();  // whatever became of "CLR"
    Message(error, "Error", ui::Icon::Error);
    EndCycle();
    return false;
}

void RunEngine::ExposurePass() {
    const double elapsed = Now() - phaseStart_;
    const double exposure = exposureTenths_ / 10.0;
    if (elapsed >= exposure && shutterSeenOpen_) {
        EnterDwell();
        return;
    }
    if (elapsed >= exposure + kShutterOpenLimit) {
        // The shutter was never seen open: it must not open late and stay
        // open unwatched.
        outcome_ = RunFailed;
        EndExposureRecord(ExposureEnd::NeverOpened, lastWord_);
        if (!CloseShutter()) {
            EndCycle();
            return;
        }
        EnterDwell();
        return;
    }
    bool polled = false;
    if (elapsed >= lastPoll_ + kPollSpacing) {
        if (!PollInPhase()) {
            return;
        }
        lastPoll_ = elapsed;
        polled = true;
    }
    if (!shutterSeenOpen_ && shutterOpen_) {
        // The exposure time counts from the moment the open shutter is seen.
        shutterSeenOpen_ = true;
        phaseStart_ = Now();
        // The poll that saw it was the last, on the new time base: a late
        // opening must not leave the exposure unpolled for as long again.
        lastPoll_ = 0;
    }
    if (polled && shutterOpen_ && record_ && exposureRecorded_) {
        record_->ShutterSeenOpen();
    }
}

void RunEngine::EnterDwell() {
    const double now = Now();
    graph_.StartPhase(now);
    phaseStart_ = now;
    lastPoll_ = 0;
    if (step_ >= 1) {
        observer_.ShowStepLamp(step_ - 1, StepLamp::Off);
    }
    observer_.ShowStepLamp(step_, StepLamp::Dwell);
    EnterPhase(Phase::Dwell);
}

void RunEngine::DwellPass() {
    const double elapsed = Now() - phaseStart_;
    if (elapsed >= lastPoll_ + kPollSpacing) {
        if (!PollInPhase()) {
            return;
        }
        lastPoll_ = elapsed;
        if (!shutterOpen_) {
            shutterSeenOpen_ = false;
            shutterMayBeOpen_ = false;
            EndExposureRecord(ExposureEnd::Completed);
        }
    }
    const double dwell = dwellTenths_ / 10.0;
    if (elapsed >= dwell && !shutterSeenOpen_) {
        StepDone();
        return;
    }
    if (elapsed >= dwell + kShutterCloseLimit) {
        // The shutter never closed by itself: close it before going on.
        outcome_ = RunFailed;
        EndExposureRecord(ExposureEnd::UnitFault, lastWord_);
        if (!CloseShutter()) {
            EndCycle();
            return;
        }
        StepDone();
    }
}

void RunEngine::StepDone() {
    ++step_;
    if (step_ < static_cast<int>(profile_.steps.size())) {
        BeginStep();
    } else {
        EndCycle();
    }
}

void RunEngine::StepFailed() {
    // A cycle that failed on a step is not counted, and only once.
    if (cycleCounted_) {
        ++cyclesLeft_;
        cycleCounted_ = false;
    }
    outcome_ = RunFailed;
    EndCycle();
}

void RunEngine::EndCycle() {
    if (outcome_ == RunCompleted) {
        ++cyclesCompleted_;
    }
    cycleCounted_ = false;
    observer_.ShowCyclesLeft(cyclesLeft_);
    if (outcome_ != RunTerminated) {
        for (int row = 0; row < kMaxSteps; ++row) {
            observer_.ShowStepLamp(row, StepLamp::Off);
        }
    }
    if (cyclesLeft_ != 0 && outcome_ == RunCompleted) {
        StartCycle();
    } else if (outcome_ == RunTerminated) {
        Finish();
    } else {
        // The last word comes at the next tick, after this one's poll.
        EnterPhase(Phase::Finishing);
    }
}

void RunEngine::Finish() {
    phase_ = Phase::Idle;
    switch (outcome_) {
        case RunFailed: {
            // However the run failed, a shutter it may have opened is closed
            // before the operator reads that it ended.
            if (shutterMayBeOpen_ && !closeUnanswered_) {
                CloseShutter();
            }
            if (closeUnanswered_) {
                Message(kShutterUnknown, "Error", ui::Icon::Error);
            }
            int word = 0;
            const auto reply = unit_.Status(word);
            if (reply == link::StatusNoResponse) {
                noResponse_ = true;
            } else if (reply == link::StatusData) {
                const unit::UnitStatus status = unit::UnitStatus::FromWord(word);
                if (const char* error = UnitError(status)) {
                    ClearAlarmIfUp(status);
                    Message(error, "Error", ui::Icon::Error);
                }
            }
            Message("Rampline Error has occurred!", "Error", ui::Icon::Error);
            break;
        }
        case RunCompleted:
            Message("Rampline is completed!", "Info", ui::Icon::Information);
            break;
        case RunTerminated:
            Message("Rampline is terminated!", "Info", ui::Icon::Information);
            canContinue_ = true;
            break;
    }
    if (record_) {
        record_->RunEnded(outcome_, noResponse_, cyclesCompleted_, lastWord_);
    }
    observer_.RunEnded(outcome_, noResponse_);
}

void RunEngine::Stop() {
    if (!running() || phase_ == Phase::Finishing) {
        return;
    }
    // A step that already failed keeps the run failed: Stop does not turn
    // it into a run that could be continued as if nothing happened.
    if (outcome_ == RunCompleted) {
        outcome_ = RunTerminated;
    }
    savedCycles_ = cyclesLeft_ + (cycleCounted_ ? 1 : 0);
    startStep_ = step_;
    switch (phase_) {
        case Phase::Exposure: {
            // Continue repeats this step with the time that was left; the
            // wait before the shutter was seen open was no exposure.
            const double elapsed = Now() - phaseStart_;
            std::int32_t left = exposureTenths_;
            if (shutterSeenOpen_) {
                left = elapsed < exposureTenths_ / 10.0
                           ? static_cast<std::int32_t>(
                                 link::WholeUnits(exposureTenths_ - 10 * elapsed, 1).value_or(0))
                           : 0;
            }
            resume_ = Resume::RepeatStep;
            resumeTenths_ = std::max(left, kMinResumedTenths);
            observer_.ShowStepLamp(step_, StepLamp::StoppedInExposure);
            EndExposureRecord(ExposureEnd::Stopped);
            CloseShutter();
            break;
        }
        case Phase::Dwell:
            resume_ = Resume::AfterStep;
            observer_.ShowStepLamp(step_, StepLamp::StoppedInDwell);
            EndExposureRecord(ExposureEnd::Stopped);
            CloseShutter();
            break;
        default:
            // Still setting the step up: nothing was started, so Continue
            // runs it with its whole exposure.
            resume_ = Resume::RepeatStep;
            resumeTenths_ = exposureTenths_;
            break;
    }
    EndCycle();
    if (running()) {
        Finish();  // a "CLS" that went unanswered failed the run
    }
}

void RunEngine::Abandon() {
    if (!running()) {
        return;
    }
    phase_ = Phase::Idle;
    unit_.CloseShutter();
    shutterMayBeOpen_ = false;
    EndExposureRecord(ExposureEnd::Abandoned);
    if (record_) {
        record_->RunAbandoned();
    }
}

void RunEngine::EndExposureRecord(ExposureEnd end, std::optional<int> statusWord) {
    if (record_ && exposureRecorded_) {
        record_->ExposureEnded(end, statusWord);
    }
    exposureRecorded_ = false;
}

bool RunEngine::ClearAlarmIfUp(const unit::UnitStatus& status) {
    if (status.alarm && unit_.ClearAlarm() == link::StatusNoResponse) {
        noResponse_ = true;
        return false;
    }
    return true;
}

bool RunEngine::CloseShutter() {
    if (unit_.CloseShutter() == link::StatusNoResponse) {
        noResponse_ = true;
        closeUnanswered_ = true;
        outcome_ = RunFailed;
        return false;
    }
    shutterMayBeOpen_ = false;
    closeUnanswered_ = false;
    return true;
}

}  // namespace haldra::profiles
