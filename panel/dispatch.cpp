/*
 * Turns recorded requests into unit calls. Clicks, menu items and the poll timer only set
 * pendingAction or pendingMenuAction, with actionQueued as the busy flag. IdleDispatcher runs the
 * queued main code and then at most one menu code, through the matching worker, and afterwards
 * clears all three fields. A kOperationFailed result from any step, unless the program is ending,
 * leads to FailureTeardown. FailureTeardown closes the session and tells the operator whether an
 * exposure was cut off.
 */
#include "panel/dispatch.h"

#include "panel/administrator_opening.h"
#include "panel/rampline_opening.h"

namespace haldra::panel {

namespace {
// At kPollIntervalMs of 500 ms, 3600 ticks make 1800 s.
constexpr std::uint32_t kTicksBetweenLampHourReads = 3600;  // 30 minutes of polling

// Only these four codes run from the menu slot; any other code left there is cleared unrun.
bool IsMenuActionCode(std::uint8_t code) {
    return code == UseIrradianceSetpoint || code == UsePowerSetpoint || code == OpenRampline ||
           code == OpenAdministrator;
}
}  // namespace

void Dispatcher::QueueMenuAction(std::uint8_t code) {
    // Connect being enabled means no session is open, so the sub-windows are refused.
    if ((code == OpenRampline || code == OpenAdministrator) &&
        window().IsItemEnabled(id::Connect)) {
        Message("Please connect to the unit!", "Error", ui::Icon::Error);
        state().actionQueued = false;
        return;
    }
    // With nothing queued, the menu code becomes the main action. Otherwise it takes the single
    // menu slot, and a further menu code is dropped while that slot is full.
    if (!state().actionQueued) {
        state().actionQueued = true;
        state().pendingAction = code;
    } else if (state().pendingMenuAction == 0) {
        // Polling pauses until the menu operation has run.
        state().pendingMenuAction = code;
        state().connected = false;
    }
}

void Dispatcher::IdleDispatcher() {
    int result = kOperationSucceeded;
    // Without an open session the queued main code is not run, but it is still cleared below.
    if (state().sessionOpen) {
        const std::uint8_t code = state().pendingAction;
        if (code == Disconnect) {
            result = connection_.DisconnectOperation();
        } else if (code == Connect) {
            // A fresh connect starts with no lost link on record.
            state().linkLost = PanelState::LinkLost::No;
            result = connection_.ConnectOperation();
        } else if (const auto ok = RunWorker(code); ok.has_value()) {
            if (!*ok) {
                result = kOperationFailed;
            } else if (code == SetIrisLevel) {
                SetEditState(id::IrisLevel, EditClean);
            } else if (code == SetExposureTime) {
                SetEditState(id::ExposureTime, EditClean);
            } else if (code == SetPowerSetpoint || code == SetIrradianceSetpoint) {
                SetEditState(id::Setpoint, EditClean);
            }
        }
    }
    // A menu action queued behind a step that lost the unit, or behind the
    // disconnect, has no session left to run in.
    if (IsMenuActionCode(state().pendingMenuAction) && state().sessionOpen &&
        result != kOperationFailed) {
        // IsMenuActionCode has already checked the code, so RunWorker always returns a value here.
        // Success resumes the polling paused when the code was queued.
        if (RunWorker(state().pendingMenuAction).value_or(true)) {
            state().connected = true;
        } else {
            result = kOperationFailed;
        }
    }
    // Cleared whatever happened, so a failed step never leaves the queue busy.
    state().pendingAction = 0;
    state().pendingMenuAction = 0;
    state().actionQueued = false;
    // Once a signal has closed the port under it, an operation's failure
    // is the program ending, not the unit lost.
    if (result == kOperationFailed && !state().programEnding) {
        FailureTeardown();
    }
}

// Each code maps to one worker, and its bool is the worker's own result.
std::optional<bool> Dispatcher::RunWorker(std::uint8_t code) {
    switch (code) {
        case PollStatus:
            return statusPoll_.PollStatus();
        case OpenShutter:
            return lamp_.OpenShutter();
        case CloseShutter:
            return lamp_.CloseShutter();
        case ReadLampHours:
            return lamp_.ReadLampHours();
        case SetIrisLevel:
            return iris_.SetIrisLevel(TypedIrisLevel());
        case ReadIrisLevel:
            return iris_.ReadIrisLevel();
        case ReadExposureTime:
            return iris_.ReadExposureTime();
        case SetExposureTime:
            return iris_.SetExposureTime(TypedExposureTenths());
        case ClearAlarm:
            return lamp_.ClearAlarm();
        case IrisLevelUp:
            return iris_.StepIrisLevel(id::IrisUp);
        case IrisLevelDown:
            return iris_.StepIrisLevel(id::IrisDown);
        case LampOn:
            return lamp_.LampOn();
        case LampOff:
            return lamp_.LampOff();
        case ExposureTimeUp:
            return iris_.StepExposureTime(id::ExposureUp);
        case ExposureTimeDown:
            return iris_.StepExposureTime(id::ExposureDown);
        case PowerSetpointUp:
        // Both directions send state().pendingValue rather than a typed value.
        case PowerSetpointDown:
            return setpoints_.SendPowerSetpoint(state().pendingValue);
        case ReadPowerSetpoint:
            return setpoints_.ReadPowerSetpoint();
        case SetPowerSetpoint:
            return setpoints_.SetPowerSetpoint(TypedSetpoint());
        case IrradianceSetpointUp:
        case IrradianceSetpointDown:
            return setpoints_.SendIrradianceSetpoint(state().pendingValue);
        case ReadIrradianceSetpoint:
            return setpoints_.ReadIrradianceSetpoint();
        case SetIrradianceSetpoint:
            return setpoints_.SetIrradianceSetpoint(TypedSetpoint());
        case ReadLightGuide:
            return setpoints_.ReadLightGuide();
        case ReadIntensity:
            return setpoints_.ReadIntensity();
        case ReadMaxOutput:
            return setpoints_.ReadMaxOutput();
        case ReadLampType:
            return lamp_.ReadLampType();
        case ClearCalibration:
            return lamp_.ClearCalibration();
        case UseIrradianceSetpoint:
            return setpoints_.UseIrradianceSetpoint();
        case UsePowerSetpoint:
            return setpoints_.UsePowerSetpoint();
        case OpenRampline:
            return RamplineOpening(context(), iris_, setpoints_).OpenRamplineWindow();
        case OpenAdministrator:
            return AdministratorOpening(context()).OpenAdministrator();
        default:
            return std::nullopt;
    }
}

// The count also grows on ticks that find the window busy or unconnected. Only ticks during a
// watched exposure are not counted.
void Dispatcher::PollTimerTick() {
    // The lamp hours come after 30 minutes of ordinary polling; an
    // exposure's quick polls do not hurry them.
    if (!state().ExposureWatched(context().clock.MillisSinceStart())) {
        ++state().pollTickCount;
    }
    if (!state().connected || state().actionQueued) {
        return;
    }
    state().actionQueued = true;
    // On reaching 3600, that tick reads the lamp hours instead of the status and restarts the
    // count.
    if (state().pollTickCount >= kTicksBetweenLampHourReads) {
        state().pollTickCount = 0;
        state().pendingAction = ReadLampHours;
    } else {
        state().pendingAction = PollStatus;
    }
}

void Dispatcher::FailureTeardown() {
    // What the operator must know first: whether light was on the part.
    const bool cutOff = state().runCutOff || state().timedExposureActive ||
                        state().ExposureWatched(context().clock.MillisSinceStart());
    state().runCutOff = false;
    state().linkLost = cutOff ? PanelState::LinkLost::DuringExposure : PanelState::LinkLost::Idle;
    journal().Disconnected(true);
    state().connected = false;
    connection_.ResetPanel();
    // The port may already be closed, so ClosePort is called only on an open one.
    if (session().isOpen()) {
        session().ClosePort();
    }
    connection_.ShowSessionOpen(false);
    connection_.EnableSessionMenu(0);
    state().sessionOpen = false;
    // Told over a panel that already shows the unit gone, with Connect to
    // press once it is answered.
    Message(cutOff ? "No response from unit.\n\nThe exposure was cut off, and whether the "
                     "shutter is open or closed is not known. Check the unit and its cable, "
                     "then press Connect."
                   : "No response from unit",
            "Information", ui::Icon::None);
    // Focus goes to Connect, the next step offered.
    window().SetFocusTo(id::Connect);
}

}  // namespace haldra::panel
