#include "panel/field_editing.h"

#include "link/number_text.h"
#include "panel/control_panel.h"
#include "panel/iris_exposure.h"

namespace haldra::panel {

void FieldEditing::SetEditState(int field, EditState editState, const std::string& rangeHint) {
    PanelState& s = state();
    switch (field) {
        case id::IrisLevel:
            s.irisEditState = editState;
            break;
        case id::ExposureTime:
            s.exposureEditState = editState;
            break;
        case id::Setpoint:
            s.setpointEditState = editState;
            break;
        default:
            return;
    }
    ui::ShowEditState(window(), field, editState, rangeHint);
}

void FieldEditing::ShowValue(int field, const std::string& text) {
    SetText(field, text);
    SetEditState(field, EditClean);
}

EditState FieldEditing::GetEditState(int field) const {
    switch (field) {
        case id::IrisLevel:
            return state().irisEditState;
        case id::ExposureTime:
            return state().exposureEditState;
        case id::Setpoint:
            return state().setpointEditState;
        default:
            return EditClean;
    }
}

void FieldEditing::OnTextChanged(int field) {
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
    if (level && *level >= kIrisMin && *level <= kIrisMax) {
        Accept(id::IrisLevel, text, id::SetIris);
    } else {
        Reject(id::IrisLevel, "1~100", id::SetIris);
    }
}

void FieldEditing::CheckExposureTime() {
    const std::string text = Text(id::ExposureTime);
    const auto seconds = link::WholeTextNumber(text);
    if (seconds && *seconds >= 0.2 && *seconds <= 999.9) {
        Accept(id::ExposureTime, text, id::SetExposure);
    } else {
        Reject(id::ExposureTime, "0.2~999.9", id::SetExposure);
    }
}

void FieldEditing::CheckSetpoint() {
    const PanelState& s = state();
    const float minimum = panel().setpoints.MinimumSetpoint();
    const std::string hint =
        link::FormatFixed(minimum, s.IsPower() ? 2 : 1) + "~" + link::FormatFixed(s.maxOutput, 2);
    const auto number = link::WholeTextNumber(Text(id::Setpoint));
    if (!number) {
        Reject(id::Setpoint, hint, id::SetSetpoint);
        return;
    }
    const auto value = static_cast<float>(*number);
    const bool rangeKnown = !Text(id::MaxOutput).empty() && s.maxOutput != 0;
    if (rangeKnown && (value > s.maxOutput + 0.001f || value < minimum)) {
        Reject(id::Setpoint, hint, id::SetSetpoint);
    } else {
        Accept(id::Setpoint, link::FormatFixed(value, 2), id::SetSetpoint);
    }
}

std::string FieldEditing::FieldName(int field) const {
    switch (field) {
        case id::IrisLevel:
            return "iris level";
        case id::ExposureTime:
            return "exposure time";
        default:
            return state().IsPower() ? "power set point" : "irradiance set point";
    }
}

std::optional<std::string> FieldEditing::TypedValue(int field, const std::string& text) const {
    switch (field) {
        case id::IrisLevel:
            if (const auto level = link::WholeTextInteger(text)) {
                return std::to_string(*level) + "%";
            }
            break;
        case id::ExposureTime:
            if (const auto tenths = link::WholeTextTenths(text)) {
                return link::FormatTenths(*tenths) + " s";
            }
            break;
        default:
            if (const auto value = link::WholeTextNumber(text)) {
                return link::FormatFixed(static_cast<float>(*value), 2) +
                       (state().IsPower() ? " W" : " W/cm\u00b2");
            }
            break;
    }
    return std::nullopt;
}

std::string FieldEditing::UnsentExposureValues(bool timed) {
    // A calibrated unit runs by its set point, an uncalibrated one by its
    // iris level; the other field is greyed with its buttons, so it could
    // only hold Open back with no way out.
    const bool calibrated = state().unitCalibrated;
    std::string told;
    for (const int field : {id::IrisLevel, id::ExposureTime, id::Setpoint}) {
        const bool runsBy = field == id::ExposureTime ? timed
                            : field == id::Setpoint   ? calibrated
                                                      : !calibrated;
        const EditState editState = GetEditState(field);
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
            paragraph = name + " shows " + (text.empty() ? "nothing" : "\"" + text + "\"") +
                        ", which the unit cannot take. Type a value, press Enter and then Set to "
                        "send it, or press Get to show the unit's value.";
        }
        told += (told.empty() ? "" : "\n\n") + paragraph;
    }
    return told;
}

bool FieldEditing::ConfirmExit() {
    if (Message("Are you sure you want to exit?", "Action", ui::Icon::Warning,
                ui::Buttons::YesNo) != ui::IdYes) {
        return false;
    }
    panel().lamp.CloseShutterBeforeExit();
    if (session().isOpen()) {
        session().ClosePort();
    }
    return true;
}

}  // namespace haldra::panel
