// What the main window lends its logic: the shared state, the window's
// controls, the indicator lamps, the link to the unit, the settings store
// and the clock.
#pragma once

#include <functional>

#include "panel/panel_state.h"
#include "platform/clock/clock.h"
#include "platform/ui/dialog_controls.h"
#include "platform/ui/led_codes.h"
#include "platform/ui/settings.h"
#include "unit/unit_session.h"

namespace haldra::panel {

namespace led = ui::led;

class Indicators {
  public:
    virtual ~Indicators() = default;
    // Stores the three values and redraws the indicator at once.
    virtual void SetLed(int id, int colour, int mode, int shape) = 0;
};

// The sub-windows the main window opens from its menu. Each runs modally
// and returns false when it closed because the unit stopped answering.
// The opening workers check, pause polling and grey the menus around them.
struct SubWindows {
    std::function<bool()> rampline;
    std::function<bool()> administrator;
};

struct PanelContext {
    PanelState& state;
    ui::DialogControls& window;
    Indicators& leds;
    // The unit: its port, its typed calls and the record of what happens
    // with it.
    unit::UnitSession& session;
    ui::Settings& settings;
    const Clock& clock;
    SubWindows subWindows;
};

}  // namespace haldra::panel
