/*
 * Polls the unit's status word and turns it into control states. Calibration decides between iris
 * and set-point controls, the lamp state drives the lamp buttons, and a pending lamp-off request
 * drives the shutter buttons. Indicator LEDs are updated separately, from the session's
 * statusChanged signal, so they follow every status read rather than only this poll. PollStatus
 * may start further reads (calibration hours, intensity, lamp hours) and folds their failures into
 * its result. The signal connection lives as long as the object and is dropped in the destructor.
 */
#include "panel/status_poll.h"

#include "unit/unit_status.h"

namespace haldra::panel {

StatusPoll::StatusPoll(PanelContext& context, LampShutter& lamp, Setpoints& setpoints)
    : WorkerBase(context), lamp_(lamp), setpoints_(setpoints) {
    shownStatus_ = QObject::connect(&context.session, &unit::UnitSession::statusChanged,
                                    [this](const unit::UnitStatus& status,
                                           const unit::StatusChange&) { ShowIndicators(status); });
}

StatusPoll::~StatusPoll() {
    QObject::disconnect(shownStatus_);
}

bool StatusPoll::PollStatus() {
    WorkerFrame frame(*this);
    const auto read = session().PollStatus();
    // Only a missing answer is a failure; any other refusal keeps the result true and changes
    // nothing.
    if (read.noAnswer()) {
        return false;
    }
    if (!read.ok()) {
        return true;
    }
    bool result = true;
    const unit::UnitStatus& status = *read;
    const int word = status.word;
    // PreconditionsHold reads the shutter bit from this stored word.
    state().lastStatusWord = word;
    if (status.shutterOpen) {
        state().openingCommandedMs.reset();  // seen open: the word says so from now on
    }
    const unit::Lamp lamp = status.lamp();
    state().shutterHomingError = status.homingError;

    // The calibrated branch may read calibration hours, so its result joins the poll's.
    if (status.calibrated) {
        result = ApplyCalibrated(lamp) && result;
    } else {
        ApplyUncalibrated(lamp);
    }

    // "Clear Alarm" follows the alarm bit alone.
    Enable(id::ClearAlarm, status.alarm);

    ApplyLampButtons(lamp);
    result = ApplyShutterButtons(status) && result;
    // Runs after ApplyShutterButtons, so a lamp that is not ready always greys Open Shutter.
    if (!state().lampReady) {
        Disable(id::OpenShutter);
    }

    // The first time the lamp is seen ready after a reset, read its hours.
    if (lamp == unit::Lamp::Ready && !window().IsItemEnabled(id::GetLampHours)) {
        Enable({id::GetLampHours, id::LampHours});
        result = lamp_.ReadLampHours() && result;
    }

    // A lamp-out overrides the lamp and shutter buttons set above.
    if (status.lampOut()) {
        state().lampReady = false;
        ShowErrorOnce("Bulb error - Please check lamp.");
        Disable({id::LampOn, id::LampOff, id::OpenShutter, id::CloseShutter});
    }
    return result;
}

void StatusPoll::ShowIndicators(const unit::UnitStatus& status) {
    SetLed(id::AlarmOnLed, led::Red, status.alarm ? led::Lit : led::Grey);
    SetLed(id::AlarmOffLed, led::Green, status.alarm ? led::Grey : led::Lit);
    const unit::Lamp lamp = status.lamp();
    if (lamp == unit::Lamp::Off) {
        SetLed(id::LampOnLed, led::Green, led::Grey);
        SetLed(id::LampOffLed, led::Red, led::Lit);
    } else {
        // Any lit state other than ready, such as warming, shows the on LED yellow.
        SetLed(id::LampOnLed, lamp == unit::Lamp::Ready ? led::Green : led::Yellow, led::Lit);
        SetLed(id::LampOffLed, led::Red, led::Grey);
    }
    const bool open = status.shutterOpen;
    SetLed(id::ShutterOpenLed, led::Green, open ? led::Lit : led::Grey);
    SetLed(id::ShutterCloseLed, led::Green, open ? led::Grey : led::Lit);
    SetLed(id::ExposureFaultLed, led::Red, status.exposureFault ? led::Lit : led::Grey);
    SetLed(id::ExposurePassLed, led::Green, status.exposureFault ? led::Grey : led::Lit);
}

bool StatusPoll::ApplyCalibrated(unit::Lamp lamp) {
    bool result = true;
    // Calibration hours are read only on the change from uncalibrated to calibrated.
    if (!state().unitCalibrated) {
        result = lamp_.ReadCalibrationHours();
    }
    // When a light guide is known, the captions and mode menu items are rewritten on every
    // calibrated poll.
    if (state().lightGuideDiameter != 0) {
        setpoints_.ApplyLabels();
    }
    state().unitCalibrated = true;
    SetLed(id::CalibratedLed, led::Green, led::Lit);
    SetLed(id::NotCalibratedLed, led::Red, led::Grey);
    Enable(id::ClearCalibration);
    // During a timed exposure, the controls keep whatever state they had.
    if (!state().timedExposureActive) {
        Enable(id::CalibrationHours);
        // The set-point controls replace the iris controls only while the lamp is ready.
        if (lamp == unit::Lamp::Ready) {
            Disable({id::IrisLevel, id::IrisUp, id::IrisDown, id::GetIris});
            Enable({id::Setpoint, id::SetpointUp, id::SetpointDown, id::GetSetpoint,
                    id::ExposureTime, id::ExposureUp, id::ExposureDown, id::GetExposure});
        }
        Enable({id::MaxOutput, id::LightGuide, id::Dose, id::GetMaxOutput, id::GetLightGuide,
                id::ComputeDose, id::GetIntensity});
    }
    return result;
}

void StatusPoll::ApplyUncalibrated(unit::Lamp lamp) {
    state().unitCalibrated = false;
    SetLed(id::CalibratedLed, led::Green, led::Grey);
    SetLed(id::NotCalibratedLed, led::Red, led::Lit);
    Disable(id::ClearCalibration);
    // The flag and LEDs still follow the word during a timed exposure; the controls do not.
    if (state().timedExposureActive) {
        return;
    }
    Disable(id::CalibrationHours);
    SetText(id::CalibrationHours, "");
    if (lamp == unit::Lamp::Ready) {
        Enable({id::IrisLevel, id::IrisUp, id::IrisDown, id::GetIris, id::ExposureTime,
                id::ExposureUp, id::ExposureDown, id::GetExposure});
    }
    Disable({id::Setpoint, id::SetpointUp, id::SetpointDown, id::GetSetpoint, id::SetSetpoint,
             id::MaxOutput, id::GetMaxOutput, id::LightGuide, id::GetLightGuide});
    // Cleared so that values from a calibrated session are not shown.
    for (const int field : {id::MaxOutput, id::LightGuide, id::Setpoint, id::Dose}) {
        SetText(field, "");
    }
    Disable({id::Dose, id::ComputeDose});
    SetText(id::IntensityReading, "");
    Disable(id::GetIntensity);
    window().EnableMenuItemByPosition(menu::Popup, menu::UseIrradiance, false);
    window().EnableMenuItemByPosition(menu::Popup, menu::UsePower, false);
}

void StatusPoll::ApplyLampButtons(unit::Lamp lamp) {
    PanelState& s = state();
    if (lamp == unit::Lamp::Ready) {
        s.lampReady = true;
        s.lampOnRequested = false;
        Disable(id::LampOn);
        Enable(id::LampOff);
    } else if (lamp == unit::Lamp::Warming) {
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

bool StatusPoll::ApplyShutterButtons(const unit::UnitStatus& status) {
    // The shutter buttons are decided here only while lampOffRequested is set; the flag clears
    // once the shutter is seen open or the lamp is ready.
    if (!state().lampOffRequested) {
        return true;
    }
    if (status.shutterOpen) {
        Disable(id::OpenShutter);
        Enable(id::CloseShutter);
        state().lampOffRequested = false;
        // The first poll that sees the shutter open also reads the intensity, and that read
        // decides the result.
        return setpoints_.ReadIntensity();
    }
    if (state().lampReady) {
        Enable(id::OpenShutter);
        Disable(id::CloseShutter);
        state().lampOffRequested = false;
    }
    return true;
}

void StatusPoll::ShowErrorOnce(const char* text) {
    // Once alarmMessageShown is set, later calls show nothing, whichever text they carry.
    if (state().alarmMessageShown) {
        return;
    }
    state().alarmMessageShown = true;
    Message(text, "Error", ui::Icon::Error);
}

}  // namespace haldra::panel
