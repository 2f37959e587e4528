/*
 * Drives the lamp and shutter on the unit and follows a timed exposure with a countdown on the
 * window timer. OpenShutter checks the journal and any unsent values, then starts the exposure.
 * When the exposure is timed, StartCountdown locks the intensity and exposure controls.
 * CountdownTick or CloseShutter later ends it, and GiveBackIntensityControls returns what the
 * calibration and lamp state allow. The countdown fields, the timed flag and the last confirmed
 * texts live in the shared PanelState. Lamp hours, lamp type and hours until calibration are read
 * into the window's fields. A false return from a send means the unit gave no answer.
 */
#include "panel/lamp_shutter.h"

#include <algorithm>
#include <limits>

#include "link/number_text.h"

namespace haldra::panel {

namespace {
// " (it answered "EXP")" for a box that quotes the unit; empty when it
// answered nothing that can be shown.
std::string AnsweredText(const std::string& reply) {
    return reply.empty() ? std::string() : " (it answered \"" + reply + "\")";
}

// Sums of replies are made in 64 bits: a garbled reply may be any 32-bit
// number. What is shown stays within 32 bits.
std::int32_t Bounded(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}
}  // namespace

bool LampShutter::OpenShutter() {
    WorkerFrame frame(*this);
    // The journal may refuse the start; its text is shown and nothing is sent.
    if (const std::string refusal = journal().StartRefusal(); !refusal.empty()) {
        Message(refusal, "Journal", ui::Icon::Warning);
        return true;
    }
    // Timed means the exposure timer item is checked; only then does the exposure time field count
    // and the countdown run.
    const bool timed = window().IsItemChecked(id::ExposureTimer);
    // The unit would run its own values while the window shows others. The
    // typed values stay, and so do the Set buttons the box tells of.
    if (const std::string unsent = UnsentExposureValues(timed); !unsent.empty()) {
        Message(unsent, "Warning", ui::Icon::Warning);
        return true;
    }
    Disable(id::SetIris);
    // Checks the last confirmed iris text, not the typed one; an empty text means no level was
    // ever read.
    if (timed && (state().lastIrisText.empty() || state().lastIrisText == "0")) {
        Message("Intensity Level is 0%, the shutter will not open", "Warning", ui::Icon::Warning);
        return true;
    }
    Disable(id::OpenShutter);
    const auto opened = session().StartExposure(timed, ExposureSettingsNow());
    // Silence gives Open back, and false reports the lost unit.
    if (opened.noAnswer()) {
        Enable(id::OpenShutter);
        return false;
    }
    if (!opened.ok()) {
        // Nothing opened: Open stays to be pressed again.
        Enable(id::OpenShutter);
        Message("The unit did not open the shutter" + AnsweredText(opened.reply()) +
                    ". Nothing was exposed; press Open to try again.",
                "Warning", ui::Icon::Warning);
        return true;
    }
    // Recorded only after the unit took the command: ExposureWatched treats the next 2000 ms as an
    // exposure even before a poll sees the shutter open.
    state().openingCommandedMs = context().clock.MillisSinceStart();
    if (timed) {
        StartCountdown();
    }
    Disable(id::OpenShutter);
    // Close is offered for timed and hand-opened exposures alike.
    Enable(id::CloseShutter);
    return true;
}

void LampShutter::StartCountdown() {
    PanelState& s = state();
    // Every control that could change the intensity is greyed for the whole timed exposure.
    Disable(
        {id::IrisLevel, id::Setpoint, id::IrisUp, id::IrisDown, id::SetpointUp, id::SetpointDown});
    // Set before KeepExposureLocked, which acts only while this flag is on.
    s.timedExposureActive = true;
    KeepExposureLocked();
    ShowValue(id::ExposureTime, s.lastExposureText);
    Disable(id::SetExposure);
    window().SetTimer(kCountdownTimer, kCountdownIntervalMs);
    s.countdownRunning = true;
    // Starts from the last confirmed time, not from the field. A text that gives no number yields
    // 0, and the first tick then ends the countdown.
    s.countdownStartTenths = link::SecondsToTenths(s.lastExposureText).value_or(0);
    s.countdownRemainingTenths = s.countdownStartTenths;
    // Ticks measure from this monotonic time, so a late or missed timer tick does not skew the
    // remaining time.
    s.countdownStartMillis = context().clock.MillisSinceStart();
    SetLed(id::ExposureLed, led::Red, led::Lit);
    Enable(id::ExposureTime);
}

void LampShutter::KeepExposureLocked() {
    // Nothing may change or re-read the exposure while the unit runs it.
    if (state().timedExposureActive) {
        Disable(
            {id::GetSetpoint, id::SetSetpoint, id::ExposureUp, id::ExposureDown, id::GetExposure});
    }
}

void LampShutter::StopCountdown() {
    window().KillTimer(kCountdownTimer);
    state().countdownRunning = false;
}

// Only the controls of the mode the unit runs by come back: the set point on a calibrated unit,
// the iris level otherwise.
void LampShutter::GiveBackIntensityControls() {
    if (state().unitCalibrated) {
        Enable({id::Setpoint, id::SetpointUp, id::SetpointDown});
    } else {
        Enable({id::IrisLevel, id::IrisUp, id::IrisDown});
    }
    // The exposure controls locked for the countdown; a lamp that went off
    // meanwhile keeps them locked until it is ready again.
    if (state().lampReady) {
        Enable({id::ExposureUp, id::ExposureDown, id::GetExposure});
        if (state().unitCalibrated) {
            Enable(id::GetSetpoint);
        }
    }
}

bool LampShutter::CloseShutter() {
    WorkerFrame frame(*this);
    PanelState& s = state();
    Disable(id::CloseShutter);
    const auto closed = session().CloseShutter();
    // On silence Close stays available, and false reports the lost unit.
    if (closed.noAnswer()) {
        Enable(id::CloseShutter);
        return false;
    }
    if (!closed.ok()) {
        // The shutter may still be open: Close must stay to be pressed again.
        Enable(id::CloseShutter);
        Message("The unit did not close the shutter" + AnsweredText(closed.reply()) +
                    ". The shutter may still be open: press Close again, or close it at the "
                    "unit.",
                "Warning", ui::Icon::Warning);
        return true;
    }
    // Reached only after the unit confirmed the close.
    GiveBackIntensityControls();
    // While the field may still show a remaining time above zero, the set time is put back in its
    // place.
    if (s.countdownRemainingTenths >= 1) {
        ShowValue(id::ExposureTime, s.lastExposureText);
    }
    // The exposure time field is editable only while the timer item is checked.
    if (window().IsItemChecked(id::ExposureTimer)) {
        Enable(id::ExposureTime);
    }
    Enable(id::OpenShutter);
    s.timedExposureActive = false;
    // A countdown runs only for a timed exposure; a hand-opened shutter has none to stop.
    if (s.countdownRunning) {
        StopCountdown();
    }
    SetLed(id::ExposureLed, led::Red, led::Grey);
    return true;
}

void LampShutter::CountdownTick() {
    PanelState& s = state();
    if (!s.countdownRunning) {
        return;
    }
    // The monotonic clock: setting the wall clock must not end or stretch
    // an exposure.
    const std::int64_t elapsedTenths =
        (context().clock.MillisSinceStart() - s.countdownStartMillis) / 100;
    s.countdownRemainingTenths = Bounded(s.countdownStartTenths - elapsedTenths);
    if (s.countdownRemainingTenths > 0) {
        ShowValue(id::ExposureTime, link::FormatTenths(s.countdownRemainingTenths));
        return;
    }
    // The unit closes the shutter by itself; the next poll shows it.
    Enable(id::OpenShutter);
    Disable(id::CloseShutter);
    s.timedExposureActive = false;
    // Set to 0 so that a late tick's negative remainder does not stay, which keeps CloseShutter
    // from restoring the field again.
    s.countdownRemainingTenths = 0;
    if (window().IsItemChecked(id::ExposureTimer)) {
        ShowValue(id::ExposureTime, s.lastExposureText);
        Enable(id::ExposureTime);
    }
    StopCountdown();
    SetLed(id::ExposureLed, led::Red, led::Grey);
    GiveBackIntensityControls();
}

void LampShutter::AbandonCountdown() {
    PanelState& s = state();
    // Only a running countdown leaves the field showing a remaining time that needs replacing.
    if (s.countdownRunning) {
        StopCountdown();
        ShowValue(id::ExposureTime, s.lastExposureText);
    }
    s.timedExposureActive = false;
}

void LampShutter::CloseShutterBeforeExit() {
    if (state().timedExposureActive && session().isOpen()) {
        unit().Close();
        // Abandoning after the close stops the timer and puts the set time back in the field.
        AbandonCountdown();
    }
    // The journal is told in every case, whether or not anything was closed.
    journal().ProgramEnding();
}

std::string LampShutter::FieldName(int field) const {
    switch (field) {
        case id::IrisLevel:
            return "iris level";
        case id::ExposureTime:
            return "exposure time";
        default:
            // Every other field id, the set point among them, takes the name of the current mode.
            return state().IsPower() ? "power set point" : "irradiance set point";
    }
}

std::optional<std::string> LampShutter::TypedValue(int field, const std::string& text) const {
    switch (field) {
        case id::IrisLevel:
            if (const auto level = link::WholeTextInteger(text)) {
                // Example: a level of 45 is shown as "45%".
                return std::to_string(*level) + "%";
            }
            break;
        case id::ExposureTime:
            if (const auto tenths = link::WholeTextTenths(text)) {
                // Tenths are shown with one decimal followed by " s".
                return link::FormatTenths(*tenths) + " s";
            }
            break;
        default:
            if (const auto value = link::WholeTextNumber(text)) {
                // Set points get two decimals and the mode's unit, so 1.5 in power mode reads
                // "1.50 W".
                return link::FormatFixed(static_cast<float>(*value), 2) +
                       (state().IsPower() ? " W" : " W/cm\u00b2");
            }
            break;
    }
    return std::nullopt;
}

std::string LampShutter::UnsentExposureValues(bool timed) const {
    // A calibrated unit runs by its set point, an uncalibrated one by its
    // iris level; the other field is greyed with its buttons, so it could
    // only hold Open back with no way out.
    const bool calibrated = state().unitCalibrated;
    std::string told;
    for (const int field : {id::IrisLevel, id::ExposureTime, id::Setpoint}) {
        // Example: for a calibrated unit with the timer checked, the exposure time and set point
        // are checked and the iris field is skipped; for an uncalibrated unit without the timer,
        // only the iris level is checked.
        const bool runsBy = field == id::ExposureTime ? timed
                            : field == id::Setpoint   ? calibrated
                                                      : !calibrated;
        const EditState editState = EditStateOf(field);
        // A clean field already matches the unit.
        if (!runsBy || editState == EditClean) {
            continue;
        }
        const std::string name = "The " + FieldName(field);
        const std::string text = Text(field);
        std::string paragraph;
        if (editState == EditRejected) {
            // A refused field shows the range it takes in place of a value.
            paragraph = name + " shows " + text +
                        ": the value typed there is outside that range and was not sent. Type a "
                        "value within it, press Enter and then Set to send it, or press Get to "
                        "show the unit's value.";
        } else if (const auto value = TypedValue(field, text)) {
            paragraph = name + " shows " + *value +
                        ", which the unit does not have yet. Press Enter and then Set to send "
                        "it, or Get to show the unit's value.";
        } else {
            // A text with no value is quoted, so the operator sees exactly what holds Open back.
            paragraph = name + " shows " + (text.empty() ? "nothing" : "\"" + text + "\"") +
                        ", which the unit cannot take. Type a value, press Enter and then Set to "
                        "send it, or press Get to show the unit's value.";
        }
        // Paragraphs are separated by one blank line, with none before the first.
        told += (told.empty() ? "" : "\n\n") + paragraph;
    }
    return told;
}

unit::ExposureSettings LampShutter::ExposureSettingsNow() const {
    const PanelState& s = state();
    unit::ExposureSettings settings;
    // Taken from the last confirmed texts, which are the values the unit holds, not from the
    // fields.
    settings.tenths = link::SecondsToTenths(s.lastExposureText);
    if (!s.unitCalibrated) {
        settings.mode = unit::IntensityMode::Level;
        settings.setpoint = link::ScanNumber(s.lastIrisText);
    } else {
        settings.mode = s.IsPower() ? unit::IntensityMode::Power : unit::IntensityMode::Irradiance;
        settings.setpoint = link::ScanNumber(s.IsPower() ? s.lastPowerText : s.lastIrradianceText);
    }
    return settings;
}

bool LampShutter::LampOn() {
    WorkerFrame frame(*this);
    Disable(id::LampOn);
    // LampOn stays grey whatever happens here, and silence is not reported as a lost unit: this
    // always returns true.
    const auto lit = unit().LampOn();
    if (lit.noAnswer()) {
        // The unit says nothing while the lamp ignites.
        Message("Settings will be available when lamp has finished warming up!", "Info",
                ui::Icon::Information);
    } else if (lit.ok()) {
        state().lampOnRequested = true;
    }
    return true;
}

bool LampShutter::LampOff() {
    WorkerFrame frame(*this);
    Disable(id::LampOff);
    bool result = true;
    // Nothing is sent unless the operator answers Yes; LampOff comes back in every case at the
    // end.
    if (Message("Are you sure you want turn lamp off?", "Action", ui::Icon::Warning,
                ui::Buttons::YesNo) == ui::IdYes) {
        const auto dark = unit().LampOff();
        if (dark.noAnswer()) {
            result = false;
        } else if (dark.ok()) {
            state().lampOffRequested = true;
            // A shutter homing error keeps Lamp On grey.
            if (!state().shutterHomingError) {
                Enable(id::LampOn);
            }
            // With the lamp going off, every value field and its Set, Get and step buttons are
            // greyed.
            Disable({id::ExposureTime, id::IrisLevel, id::Setpoint, id::SetIris, id::GetIris,
                     id::IrisDown, id::IrisUp, id::SetExposure, id::GetExposure, id::ExposureUp,
                     id::ExposureDown, id::SetpointUp, id::SetpointDown, id::SetSetpoint,
                     id::GetSetpoint});
        }
    }
    Enable(id::LampOff);
    return result;
}

bool LampShutter::ReadLampHours() {
    return ReadValue(id::GetLampHours, &unit::Unit::LampHours,
                     [this](const unit::LampHoursReading& reading) {
                         SetText(id::LampHours, std::to_string(reading.hours));
                         journal().LampHoursRead(reading.hours);
                         // On a calibrated unit the read goes on to the hours until calibration,
                         // and that read's result becomes this one's.
                         return !state().unitCalibrated || ReadCalibrationHours();
                     });
}

bool LampShutter::ReadCalibrationHours() {
    WorkerFrame frame(*this);
    const auto counter = unit().CalibrationCounter();
    if (counter.noAnswer()) {
        return false;
    }
    // A counter refused for want of calibration asks for one; any other refusal is passed over
    // silently.
    if (counter.RefusedWith(unit::Refusal::NeedsCalibration)) {
        Message("Please calibrate the unit! ", "Info", ui::Icon::Information);
        return true;
    }
    if (!counter.ok()) {
        return true;
    }
    int hours = 0;
    const std::string hoursText = Text(id::LampHours);
    // An empty lamp hours field is filled from the unit; if that read fails, 0 hours is counted.
    if (hoursText.empty()) {
        if (const auto lamp = unit().LampHours(); lamp.ok()) {
            hours = lamp->hours;
            SetText(id::LampHours, std::to_string(hours));
        }
    } else {
        // A field that holds no number counts as no hours.
        hours = link::ScanInteger(hoursText).value_or(0);
    }
    // Worked in 64 bits and clamped: a counter of 500 with 420 lamp hours gives 500 - 420 + 112 =
    // 192.
    SetText(id::CalibrationHours, std::to_string(Bounded(std::int64_t{*counter} - hours + 112)));
    return true;
}

bool LampShutter::ReadLampType() {
    // The lamp type comes from the same lamp hours reply, through its standardLamp flag.
    return ReadValue(id::GetLampType, &unit::Unit::LampHours,
                     [this](const unit::LampHoursReading& reading) {
                         const char* type = reading.standardLamp ? "Standard" : "Surface Curing";
                         SetText(id::LampType, type);
                         journal().LampTypeRead(type);
                         return true;
                     });
}

bool LampShutter::ClearAlarm() {
    WorkerFrame frame(*this);
    Disable(id::ClearAlarm);
    const auto cleared = unit().ClearAlarm();
    // A failed clear gives the button back; after a success the button stays grey.
    if (!cleared.ok()) {
        Enable(id::ClearAlarm);
    }
    // Any answer, refusals included, counts as success for the caller.
    return !cleared.noAnswer();
}

bool LampShutter::ClearCalibration() {
    WorkerFrame frame(*this);
    Disable(id::ClearCalibration);
    // Only silence gives the button back; a refusal leaves it grey and returns true.
    if (unit().ClearCalibration().noAnswer()) {
        Enable(id::ClearCalibration);
        return false;
    }
    return true;
}

}  // namespace haldra::panel
