// The three value fields the operator types into (iris level, exposure
// time, set point): their edit states and colours, the check on Enter, and
// the confirmation before the window closes.
#pragma once

#include <optional>
#include <string>

#include "panel/worker_base.h"

namespace haldra::panel {

class FieldEditing : public WorkerBase {
  public:
    FieldEditing(ControlPanel& panel, PanelContext& context) : WorkerBase(panel, context) {}

    // Stores the state of field 1039, 1046 or 1052 and shows it in colour
    // and in the field's description; rangeHint tells what a rejected field
    // accepts.
    void SetEditState(int field, EditState editState, const std::string& rangeHint = {});
    // A value the program writes into a value field (read from the unit,
    // stepped by Up or Down, put back after a refusal): whatever was typed
    // or refused there before is gone, its colour too.
    void ShowValue(int field, const std::string& text);
    EditState GetEditState(int field) const;

    void OnTextChanged(int field);
    // Enter pressed: checks the focused value field and enables or refuses
    // its "Set" button. Never sends anything.
    void OnEnterKey();
    // Asks before the window closes; on Yes closes the port. True when the
    // window may close.
    bool ConfirmExit();

    // The unit runs an exposure by the values it has, not by those the
    // window shows. Tells, one paragraph per field, each field the exposure
    // runs by (the exposure time only when timed) that shows anything but
    // the unit's value: typed and not sent, or refused. Empty when none.
    std::string UnsentExposureValues(bool timed);

  private:
    void CheckIrisLevel();
    void CheckExposureTime();
    void CheckSetpoint();
    void Accept(int field, const std::string& text, int setButton);
    void Reject(int field, const std::string& hint, int setButton);
    // The field as the operator knows it, and a typed value as its Set
    // would send it, with its unit; nothing for a text that is no value.
    std::string FieldName(int field) const;
    std::optional<std::string> TypedValue(int field, const std::string& text) const;
};

}  // namespace haldra::panel
