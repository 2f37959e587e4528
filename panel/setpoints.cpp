/*
 * Reads and sends the unit's output set point in power (W) or irradiance (W/cm²) mode, with the
 * maximum output, light-guide diameter and intensity reading, and keeps the dose field, captions
 * and mode menu items in step. Reads go through ReadValue and sends through SendSetpoint, each
 * inside a WorkerFrame, so polling pauses and clicks are held off. Power values are derived from
 * the unit's irradiance by multiplying by spotArea, which ReadLightGuide computes; while spotArea
 * is zero no scaling happens. UseMode stores the chosen mode in the settings, and the click
 * handlers only queue actions.
 */
#include "panel/setpoints.h"

#include <cmath>
#include <numbers>

#include "link/number_text.h"

namespace haldra::panel {

namespace {

// A diameter reply beyond this magnitude, about the largest single-precision value, is taken as no
// usable light guide.
constexpr float kSinglePrecisionLimit = 3.4e38f;

// Maxima, readings and the diameter are cut, not rounded, before showing.
float Truncate(float value, float scale) {
    // Example: 12.3456 at scale 100 gives trunc(1234.56) / 100 = 12.34; negative values move
    // toward zero.
    return std::trunc(value * scale) / scale;
}

std::string Fixed2(float value) {
    return link::FormatFixed(value, 2);
}

// Used when the unit refuses a sent value as out of range.
std::string RangeMessageOnReply(bool power, float maxOutput) {
    return power ? "Value is outside allowable range! \n\r The minimum power value is 0.25W. "
                   "The maximum power value is" +
                       Fixed2(maxOutput) + "W"
                 : "Value is outside allowable range! \n\r The minimum irradiance value is "
                   "0.5W/cm\u00b2. The maximum irradiance value is" +
                       Fixed2(maxOutput) + "W/cm\u00b2";
}

// Used when a typed value fails the check before sending; power mode shares the refusal wording.
std::string RangeMessageOnSet(bool power, float maxOutput) {
    return power ? RangeMessageOnReply(true, maxOutput)
                 : "Value is outside allowable range! The minimum irradiance value is 0.5W/cm2. "
                   "The maximum irradiance value is" +
                       Fixed2(maxOutput) + "W/cm\u00b2";
}

// Used when an Up or Down step would leave the range.
std::string RangeMessageOnStep(bool power, float maxOutput) {
    return power ? "Value is outside allowable range! The minimun power value is 0.25W, The "
                   "maximum power value is " +
                       Fixed2(maxOutput) + "W"
                 : "Value is outside allowable range! The minimun irradiance value is "
                   "0.5W/cm\u00b2, The maximum irradiance value is " +
                       Fixed2(maxOutput) + "W/cm\u00b2";
}

// Nothing when WholeTextNumber rejects the text; the number is narrowed to float like the other
// held values.
std::optional<float> TypedNumber(const std::string& text) {
    const auto value = link::WholeTextNumber(text);
    if (!value) {
        return std::nullopt;
    }
    return static_cast<float>(*value);
}

}  // namespace

bool Setpoints::ReadMaxOutput() {
    return ReadValue(id::GetMaxOutput, &unit::Unit::MaxOutput, [this](float value) {
        // Example: 2.0 W/cm² over a spot area of 0.785 gives 1.5708, held as 1.57.
        if (state().IsPower() && state().spotArea != 0) {
            value *= state().spotArea;  // the unit's maximum irradiance as a power
        }
        // Held truncated, so range checks in SetSetpoint and OnStep compare against the number
        // shown.
        state().maxOutput = Truncate(value, 100);
        SetText(id::MaxOutput, Fixed2(state().maxOutput));
        journal().OutputRead(state().maxOutput, std::nullopt);
        return true;
    });
}

bool Setpoints::ReadLightGuide() {
    return ReadValue(id::GetLightGuide, &unit::Unit::LightGuide, [this](float diameter) {
        // A large positive value forces irradiance mode and a large negative one power mode; both
        // mode items are then greyed, so the mode cannot be switched, and spotArea is not
        // recomputed.
        if (diameter > kSinglePrecisionLimit || diameter < -kSinglePrecisionLimit) {
            // No usable light guide: the unit can only be driven in one mode.
            const bool result = diameter > 0 ? UseIrradianceSetpoint() : UsePowerSetpoint();
            window().EnableMenuItemByPosition(menu::Popup, menu::UseIrradiance, false);
            window().EnableMenuItemByPosition(menu::Popup, menu::UsePower, false);
            state().lightGuideDiameter = 0;
            return result;
        }
        const float d = Truncate(diameter, 100);
        state().lightGuideDiameter = d;
        ApplyLabels();
        Disable(id::SetSetpoint);
        // ApplyLabels greyed the current mode's own item; enabling it again leaves both mode items
        // usable once a real diameter is known.
        window().EnableMenuItemByPosition(
            menu::Popup, state().IsPower() ? menu::UsePower : menu::UseIrradiance, true);
        SetText(id::LightGuide, Fixed2(d));
        journal().OutputRead(std::nullopt, d);
        // Spot area from the diameter as pi·d²/400; example: d = 5.00 gives 0.196.
        state().spotArea = std::numbers::pi_v<float> * d * d / 400.0f;
        return true;
    });
}

bool Setpoints::ReadPowerSetpoint() {
    const bool result = ReadValue(id::GetSetpoint, &unit::Unit::PowerSetpoint, [this](float power) {
        // The flag is consumed by the first reply, so only the read following a switch to power
        // can raise the value.
        const bool raiseToFloor = state().powerFloorPending;
        state().powerFloorPending = false;
        // Just switched to power: a set point below the floor is raised. The
        // value as held is compared widened, so a reply of 0.249 (a little
        // less in single precision) counts as below.
        if (raiseToFloor && static_cast<double>(power) < 0.249) {
            ShowValue(id::Setpoint, Fixed2(kMinPowerSetpoint));
            // The floor is shown first; SetPowerSetpoint sends it and reads the unit's value back.
            return SetPowerSetpoint(kMinPowerSetpoint);
        }
        // Kept as the text SendSetpoint puts back after the unit refuses a new value.
        state().lastPowerText = Fixed2(power);
        ShowValue(id::Setpoint, state().lastPowerText);
        Enable(id::SetSetpoint);
        UpdateDose();
        return true;
    });
    // Runs after ReadValue's frame has closed, whatever the read returned.
    lamp_.KeepExposureLocked();
    return result;
}

bool Setpoints::ReadIrradianceSetpoint() {
    const bool result =
        ReadValue(id::GetSetpoint, &unit::Unit::IrradianceSetpoint, [this](float irradiance) {
            state().lastIrradianceText = Fixed2(irradiance);
            ShowValue(id::Setpoint, state().lastIrradianceText);
            // Unlike a power read, an irradiance read leaves Set disabled.
            Disable(id::SetSetpoint);
            UpdateDose();
            return true;
        });
    lamp_.KeepExposureLocked();
    return result;
}

bool Setpoints::ReadIntensity() {
    WorkerFrame frame(*this);
    Disable(id::GetIntensity);
    const auto intensity = unit().Intensity();
    // A calibration refusal only informs; any other refusal is silent, and only a missing answer
    // makes the result false.
    if (intensity.RefusedWith(unit::Refusal::NeedsCalibration)) {
        Message("Unit in relative mode! ", "Info", ui::Icon::Information);
    } else if (intensity.ok()) {
        float reading = Held(*intensity);
        // A value rejected by the status-echo filter leaves the field unchanged.
        if (state().FilterStatusEcho(reading)) {
            if (state().IsPower() && state().spotArea != 0) {
                reading *= state().spotArea;
            }
            // Truncated to two decimals for both the field and the journal.
            SetText(id::IntensityReading, Fixed2(Truncate(reading, 100)));
            journal().IntensityRead(Truncate(reading, 100));
        }
    }
    Enable(id::GetIntensity);
    return !intensity.noAnswer();
}

bool Setpoints::SendPowerSetpoint(float value) {
    return SendSetpoint(value, true);
}

bool Setpoints::SendIrradianceSetpoint(float value) {
    return SendSetpoint(value, false);
}

bool Setpoints::SendSetpoint(float value, bool power) {
    WorkerFrame frame(*this);
    bool result = true;
    const auto sent = power ? unit().SetPowerSetpoint(value) : unit().SetIrradianceSetpoint(value);
    const std::string& lastText = power ? state().lastPowerText : state().lastIrradianceText;
    // After acceptance, the set point is read back so the field shows the unit's value, and that
    // read decides the result.
    if (sent.ok()) {
        result = power ? ReadPowerSetpoint() : ReadIrradianceSetpoint();
        Disable(id::SetSetpoint);
    } else if (sent.RefusedWith(unit::Refusal::OutOfRange) ||
               sent.RefusedWith(unit::Refusal::NeedsCalibration)) {
        // Either refusal puts the last value read back into the field and greys Set.
        Message(sent.RefusedWith(unit::Refusal::OutOfRange)
                    ? RangeMessageOnReply(power, state().maxOutput)
                    : "Please calibrate the unit! ",
                "Info", ui::Icon::Information);
        ShowValue(id::Setpoint, lastText);
        Disable(id::SetSetpoint);
    } else if (sent.noAnswer()) {
        result = false;
    }
    // Up and Down come back only where a timed exposure or a dark lamp did
    // not take them.
    if (state().lampReady && !state().timedExposureActive) {
        Enable({id::ExposureUp, id::ExposureDown});
    }
    return result;
}

bool Setpoints::SetPowerSetpoint(std::optional<float> value) {
    return SetSetpoint(value, true);
}

bool Setpoints::SetIrradianceSetpoint(std::optional<float> value) {
    return SetSetpoint(value, false);
}

bool Setpoints::SetSetpoint(std::optional<float> value, bool power) {
    WorkerFrame frame(*this);
    Disable(id::SetSetpoint);
    const float minimum = power ? kMinPowerSetpoint : kMinIrradianceSetpoint;
    // Example: with maxOutput 1.57 in power mode, 1.60 is refused and a read restores the field;
    // no number is refused the same way.
    if (!value || *value < minimum || *value > state().maxOutput) {
        Message(RangeMessageOnSet(power, state().maxOutput), "Error", ui::Icon::Error);
        return power ? ReadPowerSetpoint() : ReadIrradianceSetpoint();
    }
    const bool result = SendSetpoint(*value, power);
    // Set is re-enabled after a power send and after a failed irradiance send, but stays greyed
    // after an accepted irradiance send.
    if (power || !result) {
        Enable(id::SetSetpoint);
    }
    return result;
}

void Setpoints::UpdateDose() {
    const std::string timeText = Text(id::ExposureTime);
    const std::string setpointText = Text(id::Setpoint);
    // Without two numbers, the dose keeps its previous text.
    if (timeText.empty() || setpointText.empty() || setpointText == "INF") {
        return;
    }
    const auto seconds = TypedNumber(timeText);
    const auto setpoint = TypedNumber(setpointText);
    if (!seconds || !setpoint) {
        return;
    }
    // Example: 10 s × 0.25 gives "2.500".
    SetText(id::Dose, link::FormatFixed(Truncate(*seconds * *setpoint, 1000), 3));
}

bool Setpoints::UseIrradianceSetpoint() {
    return UseMode(SetpointMode::Irradiance);
}

bool Setpoints::UsePowerSetpoint() {
    return UseMode(SetpointMode::Power);
}

bool Setpoints::UseMode(SetpointMode mode) {
    WorkerFrame frame(*this);
    state().setpointMode = mode;
    ApplyLabels();
    Disable(id::SetSetpoint);
    bool result = true;
    // The unit is asked only when connected, shown by Connect being disabled; the mode and setting
    // are stored either way.
    if (!window().IsItemEnabled(id::Connect)) {
        // Set before the reads so ReadPowerSetpoint raises a value below the floor.
        state().powerFloorPending = mode == SetpointMode::Power;
        const bool maxRead = ReadMaxOutput();
        // Both reads run even when the maximum read fails; either failure makes the result false.
        const bool setpointRead =
            mode == SetpointMode::Power ? ReadPowerSetpoint() : ReadIrradianceSetpoint();
        result = maxRead && setpointRead;
    }
    // Stored as the mode's integer value, then flushed.
    context().settings.WriteProfileInt("Configuration", "Setpoint", static_cast<int>(mode));
    context().settings.Sync();
    return result;
}

void Setpoints::ApplyLabels() {
    if (state().IsPower()) {
        ApplyPowerLabels();
    } else {
        ApplyIrradianceLabels();
    }
}

void Setpoints::ApplyPowerLabels() {
    SetText(id::SetpointLabel, "Power Set Point");
    SetText(id::SetpointUnit, " (W) ");
    SetText(id::DoseLabel, "Dose(J)");
    SetText(id::MaxOutputLabel, " Max Power ");
    SetText(id::MaxOutputUnit, " (W) ");
    SetText(id::ReadingLabel, " Power Reading");
    SetText(id::ReadingUnit, " (W) ");
    // The item of the mode now in use is greyed, so only a switch to the other mode is offered.
    window().EnableMenuItemByPosition(menu::Popup, menu::UseIrradiance, true);
    window().EnableMenuItemByPosition(menu::Popup, menu::UsePower, false);
    window().DrawMenuBar();
}

void Setpoints::ApplyIrradianceLabels() {
    SetText(id::SetpointLabel, "Irradiance Set Point");
    SetText(id::SetpointUnit, "(W/cm\u00b2)");
    SetText(id::DoseLabel, "Dose(J/cm\u00b2) ");
    SetText(id::MaxOutputLabel, "Max Irradiance");
    SetText(id::MaxOutputUnit, "(W/cm\u00b2)");
    SetText(id::ReadingLabel, "Irradiance Reading");
    SetText(id::ReadingUnit, " (W/cm\u00b2) ");
    window().EnableMenuItemByPosition(menu::Popup, menu::UseIrradiance, false);
    window().EnableMenuItemByPosition(menu::Popup, menu::UsePower, true);
    window().DrawMenuBar();
}

void Setpoints::OnGetSetpoint() {
    QueueAction(state().IsPower() ? PendingAction::ReadPowerSetpoint
                                  : PendingAction::ReadIrradianceSetpoint);
}

void Setpoints::OnSetSetpoint() {
    QueueAction(state().IsPower() ? PendingAction::SetPowerSetpoint
                                  : PendingAction::SetIrradianceSetpoint);
}

void Setpoints::OnStep(int button) {
    PanelState& s = state();
    // A step is ignored while another action is queued or running.
    if (s.actionQueued) {
        return;
    }
    const bool up = button == id::SetpointUp;
    const bool power = s.IsPower();
    const std::uint8_t stepCode =
        power ? (up ? PendingAction::PowerSetpointUp : PendingAction::PowerSetpointDown)
              : (up ? PendingAction::IrradianceSetpointUp : PendingAction::IrradianceSetpointDown);
    const std::string text = Text(id::Setpoint);
    // An empty field queues a step with pendingValue 1.0 rather than a value derived from the
    // field.
    if (text.empty()) {
        s.pendingValue = 1.0f;
        s.pendingAction = stepCode;
        s.actionQueued = true;
        return;
    }
    const auto current = TypedNumber(text);
    // Steps by one unit; example: 2.00 with Up gives 3.00, queued only if it lies within
    // MinimumSetpoint and maxOutput.
    const float next = current ? *current + (up ? 1.0f : -1.0f) : 0.0f;
    if (current && next >= s.MinimumSetpoint() && next <= s.maxOutput) {
        s.pendingValue = next;
        s.pendingAction = stepCode;
        s.actionQueued = true;
        return;
    }
    // Reached for text that is not a number or a step out of range.
    Message(RangeMessageOnStep(power, s.maxOutput), "Info", ui::Icon::Information);
    // Show the unit's value again at the next idle turn; the queue stays
    // open, as the read replaces whatever a poll tick queued meanwhile.
    s.pendingAction =
        power ? PendingAction::ReadPowerSetpoint : PendingAction::ReadIrradianceSetpoint;
}

}  // namespace haldra::panel
