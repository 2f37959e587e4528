// The main window's OpenRampline worker: checks that the unit and the main
// window's fields allow a profile, runs the Rampline window modally with
// polling paused and the menus it must not race greyed, then sends the
// main window's own exposure time and iris level or set point back to the
// unit, since a run changes them.
#pragma once

#include "panel/iris_exposure.h"
#include "panel/setpoints.h"
#include "panel/worker_base.h"

namespace haldra::panel {

class RamplineOpening : public WorkerBase {
  public:
    RamplineOpening(PanelContext& context, IrisExposure& iris, Setpoints& setpoints)
        : WorkerBase(context), iris_(iris), setpoints_(setpoints) {}

    // False when an exchange went unanswered; the main window then reports
    // "No response from unit".
    bool OpenRamplineWindow();

  private:
    // The main window's own message when its fields do not allow a run.
    bool PreconditionsHold();

    IrisExposure& iris_;
    Setpoints& setpoints_;
};

}  // namespace haldra::panel
