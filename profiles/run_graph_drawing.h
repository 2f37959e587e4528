// What a run draws on its graph: the axis ranges, fitted to the profile
// and widened as the run goes on, and one point per tick of the running
// step's set point over time (just above the time axis outside exposures).
#pragma once

#include "profiles/profile.h"
#include "profiles/run_graph.h"

namespace haldra::profiles {

class RunGraphDrawing {
  public:
    explicit RunGraphDrawing(RunGraph& graph) : graph_(graph) {}

    // A cleared picture with the mode's first ranges and the captions.
    void Init(IntensityMode mode);
    // The set-point axis from the largest intensity, the time axis from
    // the first step.
    void FitToProfile(const Profile& profile);
    // Before step index (0-based) runs: once the plot has reached the
    // right edge, room for the whole step.
    void WidenForStep(const Profile& profile, int index);

    // The time of a fresh cycle starts at 0.
    void StartCycle(double now);
    // A phase begins: the plotted time runs on from the last point.
    void StartPhase(double now);
    // The plotted time now and a point at height (0: a dwell, drawn just
    // above the axis).
    void Plot(double now, double height);

  private:
    void SetRanges();

    RunGraph& graph_;
    double xMax_ = 10;
    double yMax_ = 50;
    double phaseStart_ = 0;
    double timeOffset_ = 0;
    double lastPlotTime_ = 0;
};

}  // namespace haldra::profiles
