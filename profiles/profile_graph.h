// Drawing the run: the axis ranges, fitted to the profile and widened as
// the run goes on, and a point of the running step's set point over time.
#pragma once

#include "profiles/rampline_part.h"

namespace haldra::profiles {

class ProfileGraph : public RamplinePart {
  public:
    ProfileGraph(RamplineLogic& logic, RamplineContext& context) : RamplinePart(logic, context) {}

    void InitGraph();
    void FitGraphToProfile();
    void WidenGraphForStep(int step);
    void PlotRunPoint();
    void GraphTimerTick();

  private:
    double PlottedTime() const;
    double PlottedHeight() const;
    void WidenIfAtEdge(double t);
    double RowSeconds(int row) const;
};

}  // namespace haldra::profiles
