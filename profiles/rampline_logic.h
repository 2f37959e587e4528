// The Rampline window's logic as a whole: its parts, one per concern, over
// one shared state. The window class owns one and wires its controls to it.
#pragma once

#include <utility>
#include <vector>

#include "profiles/profile_open_save.h"
#include "profiles/profile_table.h"
#include "profiles/run_control.h"
#include "profiles/run_graph_drawing.h"
#include "profiles/unit_download.h"

namespace haldra::profiles {

// The enabled state of each of the window's controls that the run or the
// table decides, from where the run stands and what the table offers. This
// is the one place that decides it: the table, the unlock and the run set
// their state and show the result. While a run goes nothing but "Stop" can
// be used, and "Close Window" unless the run was continued; the handlers
// behind the other controls refuse as well. The intensity radio buttons
// follow the intensity mode instead, and the step lamps, the graph and the
// group boxes are always enabled.
std::vector<std::pair<int, bool>> UsableControls(const RamplineState& state);

class RamplineLogic {
  public:
    explicit RamplineLogic(RamplineContext rampline)
        : context(rampline),
          table(*this, context),
          files(*this, context),
          download(*this, context),
          graph(context.graph),
          run(*this, context) {}
    RamplineLogic(const RamplineLogic&) = delete;
    RamplineLogic& operator=(const RamplineLogic&) = delete;

    // The window's start: the stored intensity mode, the unit's firmware
    // revision, the table, the graph and the watchdog.
    void Initialize();
    // Enter in a value cell or the cycle field checks it.
    void OnEnterKey(int focusedControl);
    // "Close Window" and the close box: asks first; on Yes a consistent,
    // unsaved profile is saved (with its file) before the window ends.
    void CloseWithConfirmation();
    // Enables and disables the controls as UsableControls says.
    void ShowUsableControls();
    // Timer 4: closes the window once an exchange went unanswered.
    void WatchdogTick();
    // The window ends without asking (the program ends): a run closes the
    // shutter first.
    void EndNow(int result);

    RamplineContext context;
    ProfileTable table;
    ProfileOpenSave files;
    UnitDownload download;
    RunGraphDrawing graph;
    RunControl run;
};

}  // namespace haldra::profiles
