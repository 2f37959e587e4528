/*
 * Runs the Rampline profile on the unit step by step, keeping the window responsive by handling
 * one message at a time while it waits. Start and Continue lock the controls and call RunProfile,
 * which loops over cycles and steps. For each step it sends the intensity and the exposure time,
 * each tried up to kMaxSends times; RunStepPhases then starts the exposure, polls the unit's
 * status word and times the exposure and dwell while plotting. Stop and PollRunStatus only set
 * shared state flags (stopRequested, runOutcome, stepIndex) that the loops check, so a stop takes
 * effect at the next check; Stop also records where Continue resumes.
 */
#include "profiles/profile_run.h"

#include <algorithm>
#include <limits>

#include "link/commands.h"
#include "link/number_text.h"
#include "link/step_record.h"
#include "profiles/rampline_logic.h"

namespace haldra::profiles {

namespace {

namespace status = link::cmd::status;

// Send attempts per command before giving up.
constexpr int kMaxSends = 8;
constexpr double kExpRetrySeconds = 0.1;
constexpr double kPollSpacing = 0.025;
constexpr double kShutterOpenLimit = 1.0;   // past the exposure time
constexpr double kShutterCloseLimit = 5.0;  // past the dwell wait
// The next step's intensity, "STM" and "RUN" take about this long; the
// dwell wait leaves it out.
constexpr double kStepSetUpSeconds = 0.2;
// Exposure tenths given to a step that was stopped at or past the end of its exposure.
constexpr int kMinResumedTenths = 2;
// From this firmware version on, Start first clears any profile held on the unit.
constexpr int kFirmwareWithStoredProfiles = 20;
// Highest cycle count a run may start with.
constexpr std::int32_t kMaxCycles = 65535;

// Seconds to whole tenths for the unit's commands, clamped to 0..INT32_MAX; a value that cannot be
// converted gives 0.
std::int32_t Tenths(double seconds) {
    const auto tenths = link::WholeUnits(seconds, 10);
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(tenths.value_or(0), 0, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

void ProfileRun::Pump() {
    RamplineState& s = state();
    if (s.windowEnded) {
        return;
    }
    // Handles one window message; false means the window has gone.
    if (!context().host.PumpOneMessage()) {
        // Closed under the run (the watchdog, "Close Window"): close the
        // shutter and end the run at the next check.
        s.windowEnded = true;
        s.stopRequested = true;
        s.runOutcome = RunFailed;
        // stepIndex past the last step ends the step loop at its next check.
        s.stepIndex = s.stepCount + 1;
    }
}

void ProfileRun::WaitWhilePumping(double seconds) {
    const double start = Now();
    // Returns early on a stop or a closed window, so a retry wait never holds up a stop.
    while (!state().stopRequested && !state().windowEnded && Now() - start < seconds) {
        Pump();
    }
}

void ProfileRun::SetStepLed(int row, int colour, int mode) {
    context().host.SetStepLed(id::StepLed(row), colour, mode);
}

// The value cells of the first stepCount rows and the cycle count are always switched; the step
// number cells only when asked.
void ProfileRun::EnableEditing(bool enable, bool withStepNumbers) {
    const int rows = state().stepCount;
    logic().table.EnableValueCells(rows, enable);
    if (withStepNumbers) {
        for (int row = 0; row < rows; ++row) {
            Enable(id::StepNumber(row), enable);
        }
    }
    Enable(id::CycleCount, enable);
}

void ProfileRun::Start() {
    RamplineState& s = state();
    bool ok = true;
    s.runBusy = true;
    // When the table is not runnable nothing starts and ok stays true.
    if (logic().table.CheckTableRunnable()) {
        if (s.firmwareVersion >= kFirmwareWithStoredProfiles &&
            !logic().download.ClearProfileOnUnit()) {
            Message("Error happened when remove Rampline from the unit", "Info",
                    ui::Icon::Information);
            ok = false;
        } else {
            logic().table.SetAllStepLedsGrey();
            const std::string cycles = Text(id::CycleCount);
            SetText(id::CyclesLeft, cycles);
            // A count from outside the checks (a hand-made settings file)
            // must not make the cycle loop count down past zero for ever.
            s.cyclesLeft = std::clamp(link::ScanInteger(cycles).value_or(0), 0, kMaxCycles);
            // A fresh run starts from step 1 with no carried-over plot time or stop flags.
            s.graphTimeOffset = 0;
            s.startStep = 1;
            s.stopRequested = s.stoppedInDwell = s.stoppedInExposure = false;
            Disable({id::Open, id::ClearAll, id::ClearRampline, id::Download});
            EnableEditing(false, false);
            if (!RunProfile()) {
                ok = false;
            }
            // The controls come back however the run ended; editing returns only if it was
            // unlocked.
            Enable({id::Open, id::ClearAll, id::ClearRampline, id::Download});
            if (s.editingUnlocked) {
                EnableEditing(true, false);
            }
        }
    }
    s.runBusy = false;
    if (!ok) {
        // Any failure, including one while clearing the unit, is recorded in noResponseSeen.
        s.noResponseSeen = true;
    }
}

void ProfileRun::Continue() {
    RamplineState& s = state();
    Disable({id::Open, id::ClearAll, id::ClearRampline, id::Download, id::CloseWindow});
    EnableEditing(false, false);
    s.runBusy = true;
    // savedCycles, set by Stop, already includes the cycle that was cut short.
    s.cyclesLeft = s.savedCycles;
    if (!RunProfile()) {
        s.noResponseSeen = true;
    }
    s.runBusy = false;
    Enable({id::Open, id::ClearAll, id::ClearRampline, id::Download});
    if (s.editingUnlocked) {
        EnableEditing(true, true);
    }
}

void ProfileRun::Stop() {
    RamplineState& s = state();
    Disable(id::Stop);
    Enable(id::CloseWindow);
    s.stopRequested = true;
    // The graph timer stops now; RunProfile starts it again on Continue.
    window().KillTimer(kGraphTimer);
    s.runOutcome = RunTerminated;
    s.resumePending = true;
    // RunProfile counts a cycle down as it begins it, so one is added back: stopped with 2 left,
    // Continue restores 3 and the loop takes it back to 2.
    s.savedCycles = s.cyclesLeft + 1;
    // Continue restarts at the step that was running; stepIndex past stepCount ends the current
    // step loop.
    s.startStep = s.stepIndex;
    s.stepIndex = s.stepCount + 1;
}

bool ProfileRun::RunProfile() {
    RamplineState& s = state();
    ProfileGraph& graph = logic().graph;
    bool result = true;
    Disable({id::Save, id::Start, id::Continue, id::CycleCount});
    Enable(id::Stop);
    s.runOutcome = RunCompleted;
    // Runs until the cycles run out or a step fails or is stopped; a cyclesLeft of 0 on entry runs
    // nothing.
    while (s.cyclesLeft != 0 && s.runOutcome == RunCompleted) {
        --s.cyclesLeft;
        s.plotIntensity = 0;
        // A resumed run keeps its phase clock, offsets and graph so the plot carries on; only a
        // fresh cycle resets them, and only one from step 1 redraws the axes.
        if (!s.stopRequested && !s.stoppedInExposure && !s.stoppedInDwell) {
            s.phaseStart = Now();
            s.graphTimeOffset = s.lastPlotTime = 0;
            if (s.startStep == 1) {
                graph.InitGraph();
                graph.FitGraphToProfile();
            }
        }
        if (!window().IsTimerRunning(kGraphTimer)) {
            window().SetTimer(kGraphTimer, kGraphIntervalMs);
        }
        // A pending stop is treated as a stop in the dwell, so the step loop skips the step Stop
        // recorded and goes on with the next.
        if (s.stopRequested) {
            // Stop came while no phase was running.
            s.graphTimeOffset = s.lastPlotTime;
            s.stopRequested = false;
            s.stoppedInDwell = true;
            s.phaseStart = Now();
        }
        // Begins at startStep, which Stop sets to the step that was running.
        for (s.stepIndex = s.startStep; s.stepIndex <= s.stepCount; ++s.stepIndex) {
            const int row = s.stepIndex - 1;
            s.intensityAccepted = s.exposureTimeAccepted = s.runAccepted = false;
            if (s.stoppedInDwell) {
                // The stopped step's dwell was cut short: go on with the next.
                s.stoppedInDwell = false;
                // Once the resumed step is passed, later cycles start from step 1 again.
                if (s.resumePending) {
                    s.startStep = 1;
                    s.resumePending = false;
                }
                Pump();
                continue;
            }
            // A step stopped in its exposure keeps the shortened exposure text RunStepPhases left
            // it, and the graph is not widened again.
            if (!s.stoppedInExposure) {
                s.stepExposureText = Text(id::Exposure(row));
                graph.WidenGraphForStep(s.stepIndex);
            }
            s.stepIntensityText = Text(id::Intensity(row));
            // False means the link failed; an out-of-range value returns true but leaves
            // intensityAccepted false, which also ends the run below.
            if (!SetStepIntensity()) {
                s.runOutcome = RunFailed;
                result = false;
            }
            if (s.intensityAccepted) {
                if (!SetStepExposureTime()) {
                    s.runOutcome = RunFailed;
                    result = false;
                }
                if (s.exposureTimeAccepted) {
                    s.currentStep = s.stepIndex;
                    s.stepDwellText = Text(id::Dwell(row));
                    if (!RunStepPhases()) {
                        result = false;
                    }
                }
            }
            // The step counts only if all three commands were accepted.
            if (s.intensityAccepted && s.exposureTimeAccepted && s.runAccepted) {
                if (s.resumePending && s.runOutcome == RunCompleted) {
                    s.startStep = 1;
                    s.resumePending = false;
                }
            } else {
                // A failed step ends the run; its cycle is not counted.
                s.stepIndex = s.stepCount + 1;
                // The cycle counted down at its start is given back, so cycles left includes the
                // unfinished one.
                ++s.cyclesLeft;
                s.runOutcome = RunFailed;
            }
            Pump();
        }
        SetText(id::CyclesLeft, std::to_string(s.cyclesLeft));
        // After a stop the step LEDs keep showing where the run stopped.
        if (s.runOutcome != RunTerminated) {
            logic().table.SetAllStepLedsGrey();
        }
    }
    window().KillTimer(kGraphTimer);
    if (!s.windowEnded) {
        switch (s.runOutcome) {
            case RunFailed:
                // A failed run polls the status once more, so a unit error is reported before the
                // general message.
                if (!PollRunStatus()) {
                    result = false;
                }
                Message("Rampline Error has occurred!", "Error", ui::Icon::Error);
                break;
            case RunCompleted:
                Message("Rampline is completed!", "Info", ui::Icon::Information);
                break;
            case RunTerminated:
                Message("Rampline is terminated!", "Info", ui::Icon::Information);
                Enable(id::Continue);
                break;
        }
    }
    Disable(id::Stop);
    Enable(id::CloseWindow);
    Disable(id::Save);
    Enable(id::Start);
    return result;
}

bool ProfileRun::SetStepIntensity() {
    RamplineState& s = state();
    // Unreadable text becomes -1, which fails every range check below.
    const auto value = link::ScanNumber(s.stepIntensityText);
    const double v = value.value_or(-1.0);
    const double maxOutput = main().maxOutput;
    std::string command;
    switch (s.intensityMode) {
        case IntensityLevel:
            // Level takes 1..100, sent as an integer with the fraction cut off; power takes
            // 0.25..maxOutput and irradiance 0.5..maxOutput.
            if (!(v >= 1 && v <= 100)) {
                Message("Value is outside allowable range! ( 1% - 100% )", "Error",
                        ui::Icon::Error);
                // Returns true because the link did not fail; intensityAccepted stays false, so
                // the step does not run.
                return true;
            }
            command = link::cmd::SetIrisLevel(static_cast<int>(v));
            break;
        case IntensityPower:
            if (!(v >= 0.25 && v <= maxOutput)) {
                Message("Value is outside allowable range!", "Error", ui::Icon::Error);
                Message(
                    "Value is outside allowable range! The minimun power value is 0.25W, The "
                    "maximum power value is " +
                        link::FormatFixed(maxOutput, 2) + "W",
                    "Error", ui::Icon::Error);
                return true;
            }
            command = link::cmd::SetPowerSetpoint(v);
            break;
        case IntensityIrradiance:
            if (!(v >= 0.5 && v <= maxOutput)) {
                Message("Value is outside allowable range!", "Error", ui::Icon::Error);
                Message(
                    "Value is outside allowable range! The minimun irradiance value is "
                    "0.5W/cm², The maximum irradiance value is " +
                        link::FormatFixed(maxOutput, 2) + "W/cm²",
                    "Error", ui::Icon::Error);
                return true;
            }
            command = link::cmd::SetIrradianceSetpoint(v);
            break;
    }
    bool result = true;
    // Ends on acceptance, on no response (a link failure) or on a calibration request; a
    // busy-exposure reply waits kExpRetrySeconds before sending again. If all sends are used up,
    // the intensity is not accepted but true is returned.
    for (int send = 1; send <= kMaxSends; ++send) {
        const auto reply = Send(command);
        if (reply == link::StatusReceived) {
            s.intensityAccepted = true;
            break;
        }
        if (reply == link::StatusNoResponse) {
            result = false;
            break;
        }
        if (reply == link::StatusNeedCal) {
            Message("Please Calibrate the unit!", "Info", ui::Icon::Information);
            break;
        }
        if (reply == link::StatusExp && send < kMaxSends) {
            // The unit is busy with an exposure: ask again a little later.
            WaitWhilePumping(kExpRetrySeconds);
        } else {
            Pump();
        }
    }
    Pump();
    return result;
}

bool ProfileRun::SetStepExposureTime() {
    RamplineState& s = state();
    // "12.5" gives about 125 tenths; unreadable text gives 0.
    s.exposureTenths = Tenths(link::ScanNumber(s.stepExposureText).value_or(0.0));
    const std::string command = link::cmd::SetExposureTime(s.exposureTenths);
    // No response is tried again until the last send, where it is a link failure; an invalid reply
    // ends the tries with a message.
    for (int send = 1; send <= kMaxSends; ++send) {
        const auto reply = Send(command);
        if (reply == link::StatusReceived) {
            s.exposureTimeAccepted = true;
            break;
        }
        if (reply == link::StatusNoResponse) {
            if (send == kMaxSends) {
                return false;
            }
            continue;
        }
        if (reply == link::StatusInvalid) {
            Message("Value is outside allowable range!(0.5s~999.9s)", "Error", ui::Icon::Error);
            break;
        }
        if (reply == link::StatusExp) {
            if (send == kMaxSends) {
                break;
            }
            WaitWhilePumping(kExpRetrySeconds);
            Pump();
        }
    }
    Pump();
    // True only means the link held; exposureTimeAccepted tells RunProfile whether to go on.
    return true;
}

bool ProfileRun::RunStepPhases() {
    RamplineState& s = state();
    ProfileGraph& graph = logic().graph;
    const int row = s.currentStep - 1;
    bool result = true;
    const auto dwellSeconds = link::ScanNumber(s.stepDwellText).value_or(0.0);
    // The next step's set-up time comes out of the dwell: a 1.0 s dwell waits about 0.8 s, and a
    // dwell of 0.2 s or less waits none.
    s.dwellTenths =
        dwellSeconds <= kStepSetUpSeconds ? 0 : Tenths(dwellSeconds - kStepSetUpSeconds);
    s.phaseElapsed = 0;

    const auto run = Send(link::cmd::kRunExposure);
    if (run == link::StatusNoResponse) {
        return false;
    }
    // Any reply other than no response or received leaves runAccepted false, which ends the run in
    // RunProfile without a link failure.
    s.runAccepted = run == link::StatusReceived;
    if (!s.runAccepted) {
        return true;
    }
    if (s.currentStep >= 2) {
        // The previous step's LED is dimmed and this step's lit red for the exposure.
        SetStepLed(row - 1, led::Red, led::Grey);
    }
    SetStepLed(row, led::Red, led::Lit);

    // Exposure: timed from the first poll that sees the shutter open; the
    // unit closes it by itself after its "STM" time.
    s.graphTimeOffset = s.lastPlotTime;
    s.exposurePhase = true;
    s.phaseStart = Now();
    double lastPoll = 0;
    s.shutterSeenOpen = false;
    while (!s.stopRequested) {
        s.phaseElapsed = Now() - s.phaseStart;
        const double exposure = s.exposureTenths / 10.0;
        // The exposure ends only once the shutter was seen open and the time has passed since
        // then; with a 5.0 s exposure, a shutter not seen open within 6.0 s of the RUN fails the
        // run.
        if (s.phaseElapsed >= exposure && s.shutterSeenOpen) {
            s.exposureTenths = 0;
            break;
        }
        if (s.phaseElapsed >= exposure + kShutterOpenLimit) {
            s.runOutcome = RunFailed;
            break;
        }
        // The status is polled at most every kPollSpacing seconds; between polls the loop plots
        // and pumps.
        if (s.phaseElapsed >= lastPoll + kPollSpacing) {
            if (!PollRunStatus()) {
                result = false;
                s.runOutcome = RunFailed;
                break;
            }
            lastPoll = s.phaseElapsed;
        }
        if (!s.shutterSeenOpen && s.shutterOpen) {
            s.shutterSeenOpen = true;
            // The exposure clock restarts when the shutter is first seen open.
            s.phaseStart = Now();
        }
        graph.PlotRunPoint();
        Pump();
    }
    s.graphTimeOffset = s.lastPlotTime;
    s.exposurePhase = false;
    s.phaseStart = Now();
    if (s.stopRequested) {
        // Continue repeats this step with the time that was left.
        s.stopRequested = false;
        s.stoppedInExposure = true;
        // Time left in tenths: a 10.0 s exposure stopped at 3.5 s leaves 65; one stopped at or
        // past its end gets kMinResumedTenths.
        const double leftTenths = s.phaseElapsed < s.exposureTenths / 10.0
                                      ? s.exposureTenths - 10 * s.phaseElapsed
                                      : kMinResumedTenths;
        s.stepExposureText = link::FormatTenths(
            static_cast<std::int32_t>(link::WholeUnits(leftTenths, 1).value_or(kMinResumedTenths)));
        s.phaseElapsed = 0;
        // The shutter is closed by command, since the unit closes it by itself only at the end of
        // the exposure time.
        const auto closed = Send(link::cmd::kCloseShutter);
        Pump();
        if (closed == link::StatusNoResponse) {
            s.runOutcome = RunFailed;
            return false;
        }
        // The dwell is not run; Continue repeats this step with the time left.
        return result;
    }
    if (!result) {
        return false;
    }

    // Dwell: until the shutter has been seen closed and the dwell wait has
    // passed since the exposure ended.
    s.stoppedInExposure = false;
    if (s.currentStep >= 2) {
        SetStepLed(row - 1, led::Red, led::Grey);
    }
    // Green marks the dwell.
    SetStepLed(row, led::Green, led::Lit);
    lastPoll = 0;
    s.phaseElapsed = 0;
    while (!s.stopRequested) {
        if (s.phaseElapsed >= lastPoll + kPollSpacing) {
            if (!PollRunStatus()) {
                result = false;
                s.runOutcome = RunFailed;
                break;
            }
            lastPoll = s.phaseElapsed;
            // shutterSeenOpen is reused in the dwell and is cleared once a poll finds the shutter
            // closed.
            if (!s.shutterOpen) {
                s.shutterSeenOpen = false;
            }
        }
        s.phaseElapsed = Now() - s.phaseStart;
        const double dwell = s.dwellTenths / 10.0;
        // The dwell ends once its time has passed and the shutter was seen closed; a shutter still
        // open kShutterCloseLimit seconds past the dwell time fails the run.
        if (s.phaseElapsed >= dwell && !s.shutterSeenOpen) {
            s.dwellTenths = 0;
            break;
        }
        if (s.phaseElapsed >= dwell + kShutterCloseLimit) {
            s.runOutcome = RunFailed;
            break;
        }
        graph.PlotRunPoint();
        Pump();
    }
    s.graphTimeOffset = s.lastPlotTime;
    s.phaseStart = Now();
    if (s.stopRequested) {
        s.stopRequested = false;
        // On Continue, RunProfile skips this step and goes on with the next.
        s.stoppedInDwell = true;
        s.phaseElapsed = 0;
        if (Send(link::cmd::kCloseShutter) == link::StatusNoResponse) {
            result = false;
            s.runOutcome = RunFailed;
        }
    } else {
        s.stoppedInDwell = false;
        s.phaseElapsed = 0;
    }
    Pump();
    return result;
}

bool ProfileRun::PollRunStatus() {
    RamplineState& s = state();
    Pump();
    const auto reply = Send(link::cmd::kGetStatus);
    if (reply == link::StatusNoResponse) {
        Pump();
        return false;
    }
    if (reply != link::StatusData) {
        Pump();
        return true;
    }
    // The shutter bit is stored for the phase loops; the first of homing error, lamp off or
    // exposure fault chooses the message.
    const int word = link::IntegerReply(Reply());
    s.shutterOpen = (word & status::ShutterOpen) != 0;
    const char* error = (word & status::HomingError) != 0
                            ? "Shutter homing error has occurred. The Lamp will be turned off"
                        : (word & status::LampOn) == 0        ? "Bulb error-please check lamp"
                        : (word & status::ExposureFault) != 0 ? "Exposure failure has occerred!"
                                                              : nullptr;
    if (!error) {
        Pump();
        return true;
    }
    Message(error, "Error", ui::Icon::Error);
    bool result = true;
    // A set alarm bit is cleared on the unit; no response there sets noResponseSeen and returns
    // false.
    if ((word & status::Alarm) != 0) {
        if (Send(link::cmd::kClearAlarm) == link::StatusNoResponse) {
            s.noResponseSeen = true;
            result = false;
        }
        Pump();
    }
    // Any of these errors stops the run: the phase loops see stopRequested, and stepIndex past
    // kMaxSteps ends the step loop.
    s.stopRequested = true;
    window().KillTimer(kGraphTimer);
    s.runOutcome = RunFailed;
    s.stepIndex = kMaxSteps + 1;
    Pump();
    return result;
}

}  // namespace haldra::profiles
