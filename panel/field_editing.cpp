/*
 * Checks what the operator types into the iris level, exposure time and set point fields when
 * Enter is pressed. An accepted value is written back and its Set button enabled. A rejected one
 * is replaced by the valid range and its button disabled. Each field's edit state passes through
 * SetEditState, and ConfirmExit asks before the program quits.
 */
#include "panel/field_editing.h"

#include "link/number_text.h"
#include "panel/iris_exposure.h"

namespace haldra::panel {

void FieldEditing::OnTextChanged(int field) {
    // Text written while the field lacks focus, as after a read, does not mark it edited.
    if (window().ItemHasFocus(field)) {
        SetEditState(field, EditEdited);
    }
}

void FieldEditing::OnEnterKey() {
    if (window().ItemHasFocus(id::IrisLevel)) {
        CheckIrisLevel();
    } else if (window().ItemHasFocus(id::ExposureTime)) {
        CheckExposureTime();
    } else if (window().ItemHasFocus(id::Setpoint)) {
        CheckSetpoint();
    }
}

void FieldEditing::Accept(int field, const std::string& text, int setButton) {
    SetText(field, text);
    // Writing the text back counts as a change made while the field has
    // the focus, even when the text is the same.
    OnTextChanged(field);
    Enable(setButton);
}

void FieldEditing::Reject(int field, const std::string& hint, int setButton) {
    Disable(setButton);
    SetText(field, hint);
    SetEditState(field, EditRejected, hint);
}

void FieldEditing::CheckIrisLevel() {
    const std::string text = Text(id::IrisLevel);
    const auto level = link::WholeTextInteger(text);
    // The level must be a whole integer from kIrisMin to kIrisMax, inclusive.
    if (level && *level >= kIrisMin && *level <= kIrisMax) {
        Accept(id::IrisLevel, text, id::SetIris);
    } else {
        Reject(id::IrisLevel, "1~100", id::SetIris);
    }
}

void FieldEditing::CheckExposureTime() {
    const std::string text = Text(id::ExposureTime);
    const auto seconds = link::WholeTextNumber(text);
    // The time must lie from 0.2 to 999.9 s, both ends allowed.
    if (seconds && *seconds >= 0.2 && *seconds <= 999.9) {
        Accept(id::ExposureTime, text, id::SetExposure);
    } else {
        Reject(id::ExposureTime, "0.2~999.9", id::SetExposure);
    }
}

void FieldEditing::CheckSetpoint() {
    const PanelState& s = state();
    const float minimum = s.MinimumSetpoint();
    const std::string hint =
        link::FormatFixed(minimum, s.IsPower() ? 2 : 1) + "~" + link::FormatFixed(s.maxOutput, 2);
    const auto number = link::WholeTextNumber(Text(id::Setpoint));
    if (!number) {
        Reject(id::Setpoint, hint, id::SetSetpoint);
        return;
    }
    const auto value = static_cast<float>(*number);
    // With the MaxOutput field empty or maxOutput 0, the range is unknown and any number passes.
    // The 0.001 margin lets a value typed equal to the maximum pass despite float rounding.
    const bool rangeKnown = !Text(id::MaxOutput).empty() && s.maxOutput != 0;
    if (rangeKnown && (value > s.maxOutput + 0.001f || value < minimum)) {
        Reject(id::Setpoint, hint, id::SetSetpoint);
    } else {
        // The accepted value is rewritten with two decimals, so 3.5 becomes 3.50.
        Accept(id::Setpoint, link::FormatFixed(value, 2), id::SetSetpoint);
    }
}

bool FieldEditing::ConfirmExit() {
    if (Message("Are you sure you want to exit?", "Action", ui::Icon::Warning,
                ui::Buttons::YesNo) != ui::IdYes) {
        return false;
    }
    // The shutter is closed while the port is still open to carry the command.
    lamp_.CloseShutterBeforeExit();
    if (session().isOpen()) {
        session().ClosePort();
    }
    return true;
}

}  // namespace haldra::panel
