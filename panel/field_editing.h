// The three value fields the operator types into (iris level, exposure
// time, set point): typing and the check on Enter, and the confirmation
// before the window closes. Their edit states and colours are common
// ground (WorkerBase), as every part that writes a value clears them.
#pragma once

#include <string>

#include "panel/lamp_shutter.h"
#include "panel/worker_base.h"

namespace haldra::panel {

class FieldEditing : public WorkerBase {
  public:
    FieldEditing(PanelContext& context, LampShutter& lamp) : WorkerBase(context), lamp_(lamp) {}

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

    LampShutter& lamp_;
};

}  // namespace haldra::panel
