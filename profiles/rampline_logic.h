// The Rampline window's logic as a whole: its parts, one per concern, over
// one shared state. The window class owns one and wires its controls to it.
#pragma once

#include "profiles/profile_files.h"
#include "profiles/profile_graph.h"
#include "profiles/profile_run.h"
#include "profiles/profile_table.h"
#include "profiles/unit_download.h"

namespace haldra::profiles {

class RamplineLogic {
  public:
    explicit RamplineLogic(RamplineContext rampline)
        : context(rampline),
          table(*this, context),
          files(*this, context),
          download(*this, context),
          graph(*this, context),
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
    // Timer 4: closes the window once an exchange went unanswered.
    void WatchdogTick();

    RamplineContext context;
    ProfileTable table;
    ProfileFiles files;
    UnitDownload download;
    ProfileGraph graph;
    ProfileRun run;
};

}  // namespace haldra::profiles
