// What the Rampline window lends its logic: its state and controls, the
// few window services beyond the controls, the graph, the link to the unit
// (shared with the main window), the settings store, the clock and the
// main window's values the profile depends on.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "link/exchange.h"
#include "panel/panel_state.h"
#include "platform/clock/clock.h"
#include "platform/ui/dialog_controls.h"
#include "platform/ui/settings.h"
#include "profiles/rampline_state.h"
#include "profiles/run_graph.h"

namespace haldra::profiles {

class RamplineHost {
  public:
    virtual ~RamplineHost() = default;
    virtual void SetStepLed(int control, int colour, int mode) = 0;
    // Waits for the next window message and handles it; false once the
    // window has ended.
    virtual bool PumpOneMessage() = 0;
    virtual void EndDialog(int result) = 0;
    // The chosen path, or nothing when the operator cancels.
    virtual std::optional<std::string> AskOpenFileName() = 0;
    virtual std::optional<std::string> AskSaveFileName() = 0;
};

struct RamplineContext {
    RamplineState& state;
    ui::DialogControls& window;
    RamplineHost& host;
    RunGraph& graph;
    link::CommandExchange& link;
    ui::Settings& settings;
    const Clock& clock;
    const panel::PanelState& main;
    // The table password check and the code the unit unlocks with.
    std::function<bool(long long typedNumber)> tablePasswordMatches;
    int unitUnlockCode = 0;
};

}  // namespace haldra::profiles
