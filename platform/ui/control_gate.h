// A refusal from outside a window's own logic (the signed-in operator's
// role, say) that holds some of its controls disabled whatever the logic
// asks. The logic's wish and description are kept apart from what is
// shown, so that the logic reads back what it asked for and the control
// comes back as the logic left it once the refusal lifts; while refused,
// the control's description and tool tip say why.
#pragma once

#include <QString>
#include <functional>
#include <map>
#include <string>

#include "platform/ui/dialog_window.h"

namespace haldra::ui {

class ControlGate {
  public:
    // refusal: why a control may not be used now, empty when it may; held:
    // the controls the gate holds (the rest it leaves to the window).
    ControlGate(DialogWindow& window, std::function<bool(int id)> held,
                std::function<std::string(int id)> refusal);

    bool Holds(int id) const { return held_(id); }
    // The window's own calls for a held control.
    void Enable(int id, bool enable);
    bool Enabled(int id) const;
    void Describe(int id, const std::string& description);
    // Shows the control as its wish and the refusal now say together.
    void Apply(int id);

  private:
    DialogWindow& window_;
    std::function<bool(int)> held_;
    std::function<std::string(int)> refusal_;
    std::map<int, bool> wishes_;
    std::map<int, std::string> descriptions_;
    std::map<int, QString> ownToolTips_;
};

}  // namespace haldra::ui
