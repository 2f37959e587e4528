// The Rampline window's logic as a whole: its parts, one per concern, over
// one shared state. The window class owns one and wires its controls to it.
// It builds the parts bottom up and hands each the parts below it that it
// calls: the graph drawing, the table (over the graph), "Open" and the
// download (over the table), and the run (over the graph, the table and
// the download). The members stand in that order, so that each part is
// built before the parts that are handed it.
#pragma once

#include "profiles/profile_open_save.h"
#include "profiles/profile_table.h"
#include "profiles/run_control.h"
#include "profiles/run_graph_drawing.h"
#include "profiles/unit_download.h"

namespace haldra::profiles {

class RamplineLogic {
  public:
    explicit RamplineLogic(RamplineContext rampline)
        : context(rampline),
          graph(context.graph),
          table(context, graph),
          files(context, table),
          download(context, table),
          run(context, graph, table, download) {}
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
    // The window ends without asking (the program ends): a run closes the
    // shutter first.
    void EndNow(int result);

    RamplineContext context;
    RunGraphDrawing graph;
    ProfileTable table;
    ProfileOpenSave files;
    UnitDownload download;
    RunControl run;
};

}  // namespace haldra::profiles
