// The main window's worker for the "Rampline" menu item: checks that the
// unit and the main window's fields allow it, runs the Rampline window
// modally with the main window minimised and its polling stopped, then
// sends the main window's own exposure time and iris level or set point
// back to the unit, since a run changes them.
#pragma once

#include <QWidget>

#include "panel/control_panel.h"

namespace haldra::profiles {

class RamplineOpening : public panel::WorkerBase {
  public:
    RamplineOpening(panel::ControlPanel& panel, QWidget* mainWindow)
        : WorkerBase(panel, panel.context), mainWindow_(mainWindow) {}

    // False when an exchange went unanswered; the main window then reports
    // "No response from unit".
    bool OpenRamplineWindow();

  private:
    // The main window's own message when its fields do not allow a run.
    bool PreconditionsHold();

    QWidget* mainWindow_;
};

}  // namespace haldra::profiles
