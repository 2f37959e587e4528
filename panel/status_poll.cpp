#include "panel/status_poll.h"

#include "link/commands.h"
#include "link/number_text.h"
#include "panel/control_panel.h"

namespace haldra::panel {

namespace status = link::cmd::status;

bool StatusPoll::PollStatus() {
    WorkerFrame frame(*this);
    const auto reply = Send(link::cmd::kGetStatus);
    if (reply == link::StatusNoResponse) {
        return false;
    }
    if (reply != link::StatusData) {
        return true;
    }
    bool result = true;
    const int word = link::IntegerReply(Reply());
    state().lastStatusWord = word;
    if ((word & status::ShutterOpen) != 0) {
        state().openingCommandedMs.reset();  // seen open: the word says so from now on
    }
    journal().StatusSeen(word);
    const LampState lamp = (word & status::LampOn) == 0     ? LampState::Off
                           : (word & status::LampWarm) != 0 ? LampState::Ready
                                                            : LampState::Warming;
    ShowIndicators(word, lamp);
    state().shutterHomingError = (word & status::HomingError) != 0;

    if ((word & status::Calibrated) != 0) {
        result = ApplyCalibrated(lamp) && result;
    } else {
        ApplyUncalibrated(lamp);
    }

    SetLed(id::ExposureFaultLed, led::Red, (word & status::ExposureFault) ? led::Lit : led::Grey);
    SetLed(id::ExposurePassLed, led::Green, (word & status::ExposureFault) ? led::Grey : led::Lit);
    // "Clear Alarm" follows the alarm bit alone.
    Enable(id::ClearAlarm, (word & status::Alarm) != 0);

    ApplyLampButtons(lamp);
    result = ApplyShutterButtons(word) && result;
    if (!state().lampReady) {
        Disable(id::OpenShutter);
    }

    // The first time the lamp is seen ready after a reset, read its hours.
    if (lamp == LampState::Ready && !window().IsItemEnabled(id::GetLampHours)) {
        Enable({id::GetLampHours, id::LampHours});
        result = panel().lamp.ReadLampHours() && result;
    }

    if ((word & status::Alarm) != 0 && (word & status::LampOn) == 0) {
        state().lampReady = false;
        ShowErrorOnce("Bulb error - Please check lamp.");
        Disable({id::LampOn, id::LampOff, id::OpenShutter, id::CloseShutter});
    }
    return result;
}

void StatusPoll::ShowIndicators(int word, LampState lamp) {
    const bool alarm = (word & status::Alarm) != 0;
    SetLed(id::AlarmOnLed, led::Red, alarm ? led::Lit : led::Grey);
    SetLed(id::AlarmOffLed, led::Green, alarm ? led::Grey : led::Lit);
    if (lamp == LampState::Off) {
        SetLed(id::LampOnLed, led::Green, led::Grey);
        SetLed(id::LampOffLed, led::Red, led::Lit);
    } else {
        SetLed(id::LampOnLed, lamp == LampState::Ready ? led::Green : led::Yellow, led::Lit);
        SetLed(id::LampOffLed, led::Red, led::Grey);
    }
    const bool open = (word & status::ShutterOpen) != 0;
    SetLed(id::ShutterOpenLed, led::Green, open ? led::Lit : led::Grey);
    SetLed(id::ShutterCloseLed, led::Green, open ? led::Grey : led::Lit);
}

bool StatusPoll::ApplyCalibrated(LampState lamp) {
    bool result = true;
    if (!state().unitCalibrated) {
        result = panel().lamp.ReadCalibrationHours();
    }
    if (state().lightGuideDiameter != 0) {
        panel().setpoints.ApplyLabels();
    }
    state().unitCalibrated = true;
    SetLed(id::CalibratedLed, led::Green, led::Lit);
    SetLed(id::NotCalibratedLed, led::Red, led::Grey);
    Enable(id::ClearCalibration);
    if (!state().timedExposureActive) {
        Enable(id::CalibrationHours);
        if (lamp == LampState::Ready) {
            Disable({id::IrisLevel, id::IrisUp, id::IrisDown, id::GetIris});
            Enable({id::Setpoint, id::SetpointUp, id::SetpointDown, id::GetSetpoint,
                    id::ExposureTime, id::ExposureUp, id::ExposureDown, id::GetExposure});
        }
        Enable({id::MaxOutput, id::LightGuide, id::Dose, id::GetMaxOutput, id::GetLightGuide,
                id::ComputeDose, id::GetIntensity});
    }
    return result;
}

void StatusPoll::ApplyUncalibrated(LampState lamp) {
    state().unitCalibrated = false;
    SetLed(id::CalibratedLed, led::Green, led::Grey);
    SetLed(id::NotCalibratedLed, led::Red, led::Lit);
    Disable(id::ClearCalibration);
    if (state().timedExposureActive) {
        return;
    }
    Disable(id::CalibrationHours);
    SetText(id::CalibrationHours, "");
    if (lamp == LampState::Ready) {
        Enable({id::IrisLevel, id::IrisUp, id::IrisDown, id::GetIris, id::ExposureTime,
                id::ExposureUp, id::ExposureDown, id::GetExposure});
    }
    Disable({id::Setpoint, id::SetpointUp, id::SetpointDown, id::GetSetpoint, id::SetSetpoint,
             id::MaxOutput, id::GetMaxOutput, id::LightGuide, id::GetLightGuide});
    for (const int field : {id::MaxOutput, id::LightGuide, id::Setpoint, id::Dose}) {
        SetText(field, "");
    }
    Disable({id::Dose, id::ComputeDose});
    SetText(id::IntensityReading, "");
    Disable(id::GetIntensity);
    window().EnableMenuItemByPosition(menu::Popup, menu::UseIrradiance, false);
    window().EnableMenuItemByPosition(menu::Popup, menu::UsePower, false);
}

void StatusPoll::ApplyLampButtons(LampState lamp) {
    PanelState& s = state();
    if (lamp == LampState::Ready) {
        s.lampReady = true;
        s.lampOnRequested = false;
        Disable(id::LampOn);
        Enable(id::LampOff);
    } else if (lamp == LampState::Warming) {
        s.lampReady = false;
        Disable({id::LampOn, id::LampOff});
    } else if (s.shutterHomingError) {
        s.lampReady = false;
        s.lampOnRequested = false;
        Disable({id::LampOn, id::LampOff, id::OpenShutter, id::CloseShutter});
        ShowErrorOnce("Shutter homing error has occured. The lamp will be turned off");
    } else if (!s.lampOnRequested) {
        s.lampReady = false;
        Enable(id::LampOn);
        Disable(id::LampOff);
    }
    // Off with a lamp-on request pending: the lamp is starting; no change.
}

bool StatusPoll::ApplyShutterButtons(int word) {
    if (!state().lampOffRequested) {
        return true;
    }
    if ((word & status::ShutterOpen) != 0) {
        Disable(id::OpenShutter);
        Enable(id::CloseShutter);
        state().lampOffRequested = false;
        return panel().setpoints.ReadIntensity();
    }
    if (state().lampReady) {
        Enable(id::OpenShutter);
        Disable(id::CloseShutter);
        state().lampOffRequested = false;
    }
    return true;
}

void StatusPoll::ShowErrorOnce(const char* text) {
    if (state().alarmMessageShown) {
        return;
    }
    state().alarmMessageShown = true;
    Message(text, "Error", ui::Icon::Error);
}

}  // namespace haldra::panel
