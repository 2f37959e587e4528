// What the Rampline window lends its logic: its state and controls, the
// few window services beyond the controls, the graph, the unit's typed calls
// (shared with the main window), the settings store, the clock and what
// the main window knows of the unit that the profile depends on.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/clock/clock.h"
#include "platform/secrets/password_store.h"
#include "platform/ui/dialog_controls.h"
#include "platform/ui/settings.h"
#include "profiles/profile_record.h"
#include "profiles/rampline_state.h"
#include "profiles/run_engine.h"
#include "profiles/run_graph.h"
#include "unit/unit.h"

namespace haldra::profiles {

class RamplineHost {
  public:
    virtual ~RamplineHost() = default;
    virtual void ShowStepLamp(int row, StepLamp lamp) = 0;
    // Runs action from the window's event loop once the running handler
    // has returned; actions run in order, one at a time, so a message box
    // they show holds up nothing but the actions after it.
    virtual void Defer(std::function<void()> action) = 0;
    virtual void EndDialog(int result) = 0;
    // The chosen path, or nothing when the operator cancels.
    virtual std::optional<std::string> AskOpenFileName() = 0;
    virtual std::optional<std::string> AskSaveFileName() = 0;
};

// The unit as the main window last read it; fixed while the window is open.
struct UnitFacts {
    bool calibrated = false;
    bool power = false;    // set points in W, otherwise W/cm²
    double maxOutput = 0;  // of the chosen set point
    double spotArea = 0;   // cm² of the light guide, 0 when unknown
};

struct RamplineContext {
    RamplineState& state;
    ui::DialogControls& window;
    RamplineHost& host;
    RunGraph& graph;
    unit::Unit& unit;
    ui::Settings& settings;
    const Clock& clock;
    UnitFacts facts;
    // The table password check, what to say when its stored entry is
    // damaged, and the code the unit unlocks with.
    std::function<secrets::PasswordCheck(long long typedNumber)> checkTablePassword;
    std::string damagedPasswordText;
    int unitUnlockCode = 0;
    // Where runs, downloads and clears go on record; none when null.
    ProfileRecord* record = nullptr;
};

}  // namespace haldra::profiles
