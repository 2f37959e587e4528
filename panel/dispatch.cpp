#include "panel/dispatch.h"

#include "panel/administrator_opening.h"
#include "panel/control_panel.h"
#include "panel/rampline_opening.h"

namespace haldra::panel {

namespace {
constexpr std::uint32_t kTicksBetweenLampHourReads = 3600;  // 30 minutes of polling

bool IsMenuActionCode(std::uint8_t code) {
    return code == UseIrradianceSetpoint || code == UsePowerSetpoint || code == OpenRampline ||
           code == OpenAdministrator;
}
}  // namespace

void Dispatcher::QueueAction(std::uint8_t code) {
    if (state().actionQueued) {
        return;
    }
    state().pendingAction = code;
    state().actionQueued = true;
}

void Dispatcher::QueueMenuAction(std::uint8_t code) {
    if ((code == OpenRampline || code == OpenAdministrator) &&
        window().IsItemEnabled(id::Connect)) {
        Message("Please connect to the unit!", "Error", ui::Icon::Error);
        state().actionQueued = false;
        return;
    }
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
    if (state().sessionOpen) {
        const std::uint8_t code = state().pendingAction;
        if (code == Disconnect) {
            result = panel().connection.DisconnectOperation();
        } else if (code == Connect) {
            result = panel().connection.ConnectOperation();
        } else if (const auto ok = RunWorker(code); ok.has_value()) {
            if (!*ok) {
                result = kOperationFailed;
            } else if (code == SetIrisLevel) {
                panel().editing.SetEditState(id::IrisLevel, EditClean);
            } else if (code == SetExposureTime) {
                panel().editing.SetEditState(id::ExposureTime, EditClean);
            } else if (code == SetPowerSetpoint || code == SetIrradianceSetpoint) {
                panel().editing.SetEditState(id::Setpoint, EditClean);
            }
        }
    }
    // A menu action queued behind a step that lost the unit, or behind the
    // disconnect, has no session left to run in.
    if (IsMenuActionCode(state().pendingMenuAction) && state().sessionOpen &&
        result != kOperationFailed) {
        if (RunWorker(state().pendingMenuAction).value_or(true)) {
            state().connected = true;
        } else {
            result = kOperationFailed;
        }
    }
    state().pendingAction = 0;
    state().pendingMenuAction = 0;
    state().actionQueued = false;
    // Once a signal has closed the port under it, an operation's failure
    // is the program ending, not the unit lost.
    if (result == kOperationFailed && !state().programEnding) {
        FailureTeardown();
    }
}

std::optional<bool> Dispatcher::RunWorker(std::uint8_t code) {
    ControlPanel& p = panel();
    switch (code) {
        case PollStatus:
            return p.statusPoll.PollStatus();
        case OpenShutter:
            return p.lamp.OpenShutter();
        case CloseShutter:
            return p.lamp.CloseShutter();
        case ReadLampHours:
            return p.lamp.ReadLampHours();
        case SetIrisLevel:
            return p.iris.SetIrisLevel();
        case ReadIrisLevel:
            return p.iris.ReadIrisLevel();
        case ReadExposureTime:
            return p.iris.ReadExposureTime();
        case SetExposureTime:
            return p.iris.SetExposureTime();
        case ClearAlarm:
            return p.lamp.ClearAlarm();
        case IrisLevelUp:
            return p.iris.StepIrisLevel(id::IrisUp);
        case IrisLevelDown:
            return p.iris.StepIrisLevel(id::IrisDown);
        case LampOn:
            return p.lamp.LampOn();
        case LampOff:
            return p.lamp.LampOff();
        case ExposureTimeUp:
            return p.iris.StepExposureTime(id::ExposureUp);
        case ExposureTimeDown:
            return p.iris.StepExposureTime(id::ExposureDown);
        case PowerSetpointUp:
        case PowerSetpointDown:
            return p.setpoints.SendPowerSetpoint(state().pendingValue);
        case ReadPowerSetpoint:
            return p.setpoints.ReadPowerSetpoint();
        case SetPowerSetpoint:
            return p.setpoints.SetPowerSetpoint();
        case IrradianceSetpointUp:
        case IrradianceSetpointDown:
            return p.setpoints.SendIrradianceSetpoint(state().pendingValue);
        case ReadIrradianceSetpoint:
            return p.setpoints.ReadIrradianceSetpoint();
        case SetIrradianceSetpoint:
            return p.setpoints.SetIrradianceSetpoint();
        case ReadLightGuide:
            return p.setpoints.ReadLightGuide();
        case ReadIntensity:
            return p.setpoints.ReadIntensity();
        case ReadMaxOutput:
            return p.setpoints.ReadMaxOutput();
        case ReadLampType:
            return p.lamp.ReadLampType();
        case ClearCalibration:
            return p.lamp.ClearCalibration();
        case UseIrradianceSetpoint:
            return p.setpoints.UseIrradianceSetpoint();
        case UsePowerSetpoint:
            return p.setpoints.UsePowerSetpoint();
        case OpenRampline:
            return RamplineOpening(p, context()).OpenRamplineWindow();
        case OpenAdministrator:
            return AdministratorOpening(p, context()).OpenAdministrator();
        default:
            return std::nullopt;
    }
}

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
    if (state().pollTickCount >= kTicksBetweenLampHourReads) {
        state().pollTickCount = 0;
        state().pendingAction = ReadLampHours;
    } else {
        state().pendingAction = PollStatus;
    }
}

void Dispatcher::FailureTeardown() {
    journal().Disconnected(true);
    Message("No response from unit", "Information", ui::Icon::None);
    state().connected = false;
    ResetPanel();
    if (session().isOpen()) {
        session().ClosePort();
    }
    panel().connection.ShowSessionOpen(false);
    EnableSessionMenu(0);
    state().sessionOpen = false;
}

void Dispatcher::ResetPanel() {
    for (int led = id::AlarmOnLed; led <= id::ExposureLed; ++led) {
        SetLed(led, led::Green, led::Grey);
    }
    state().unitCalibrated = false;
    // A timed exposure cannot be followed without the unit: stop counting
    // so that its end does not give controls back to a dead panel.
    panel().lamp.AbandonCountdown();
    Disable({id::ExposureTimer, id::GetStatus,    id::ClearCalibration, id::ClearAlarm,
             id::GetLampType,   id::GetLampHours, id::LampOn,           id::LampOff,
             id::OpenShutter,   id::CloseShutter, id::GetIntensity,     id::GetIris,
             id::SetIris,       id::IrisUp,       id::IrisDown,         id::GetExposure,
             id::SetExposure,   id::ExposureUp,   id::ExposureDown,     id::GetMaxOutput,
             id::GetLightGuide, id::SetpointUp,   id::SetpointDown,     id::GetSetpoint,
             id::SetSetpoint,   id::ComputeDose});
    Disable({id::CalibrationHours, id::LampType, id::LampHours, id::IntensityReading, id::IrisLevel,
             id::ExposureTime, id::MaxOutput, id::LightGuide, id::Setpoint, id::Dose});
    window().EnableMenuItemByPosition(menu::Popup, menu::Rampline, false);
}

void Dispatcher::EnableSessionMenu(int mode) {
    if (mode == 0) {
        for (const int position : {menu::UseIrradiance, menu::UsePower, menu::Rampline}) {
            window().EnableMenuItemByPosition(menu::Popup, position, false);
        }
    } else {
        window().EnableMenuItemByPosition(
            menu::Popup, state().IsPower() ? menu::UsePower : menu::UseIrradiance, true);
        window().EnableMenuItemByPosition(menu::Popup, menu::Rampline, true);
    }
    window().DrawMenuBar();
}

}  // namespace haldra::panel
