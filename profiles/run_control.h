// "Start", "Stop" and "Continue": the window's side of the run. The run
// itself is the engine, ticked by the graph timer; this part checks that
// the table can run, keeps every control that could change the table, the
// password state or start a second run disabled while it runs, and shows
// what the engine reports.
#pragma once

#include "profiles/link_run_unit.h"
#include "profiles/rampline_part.h"
#include "profiles/run_engine.h"

namespace haldra::profiles {

class RunControl : public RamplinePart, private RunObserver {
  public:
    RunControl(RamplineLogic& logic, RamplineContext& context);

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

    // While a run goes: nothing but Stop (and Close Window after Start).
    void LockForRun(bool closeWindow);
    void EnableEditing(bool enable, bool withStepNumbers);

    LinkRunUnit unit_;
    RunEngine engine_;
    bool continued_ = false;
};

}  // namespace haldra::profiles
