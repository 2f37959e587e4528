// The three value fields the operator types into (iris level, exposure
// time, set point): their edit states and colours, the check on Enter, and
// the confirmation before the window closes.
#pragma once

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

  private:
    void CheckIrisLevel();
    void CheckExposureTime();
    void CheckSetpoint();
    void Accept(int field, const std::string& text, int setButton);
    void Reject(int field, const std::string& hint, int setButton);
};

}  // namespace haldra::panel
