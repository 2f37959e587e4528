// "Start", "Stop" and "Continue": the window's side of the run. The run
// itself is the engine, ticked by the graph timer; this part checks that
// the table can run, tells the window's control rule where the run stands
// (so that nothing but Stop can change the table, the password state or
// start a second run while it runs), and shows what the engine reports.
#pragma once

#include "profiles/link_run_unit.h"
#include "profiles/profile_table.h"
#include "profiles/rampline_part.h"
#include "profiles/run_engine.h"
#include "profiles/run_graph_drawing.h"
#include "profiles/unit_download.h"

namespace haldra::profiles {

class RunControl : public RamplinePart, private RunObserver {
  public:
    // The engine draws on graph; table gives the profile to run, and
    // download clears the unit's stored profile first.
    RunControl(RamplineContext& context, RunGraphDrawing& graph, ProfileTable& table,
               UnitDownload& download);

    void Start();
    void Stop();
    void Continue();
    // The graph timer: one pass of the run.
    void Tick();
    // The window or the program ends under a run: one "CLS", no messages.
    void Abandon();
    bool running() const { return engine_.running(); }
    void RecordTo(RunRecord& record) { engine_.SetRecord(&record); }

  private:
    void ShowStepLamp(int row, StepLamp lamp) override;
    void ShowCyclesLeft(std::int32_t cycles) override;
    void ShowMessage(const RunMessage& message) override;
    void RunEnded(RunOutcome outcome, bool noResponse) override;

    // Once the engine has taken the run: the graph timer drives it and the
    // controls show that it runs.
    void Began(RunStage stage);

    ProfileTable& table_;
    UnitDownload& download_;
    LinkRunUnit unit_;
    RunEngine engine_;
};

}  // namespace haldra::profiles
