// The main window's OpenAdministrator worker: the Administrator window runs
// modally with polling paused and the menus it must not race greyed.
#pragma once

#include "panel/worker_base.h"

namespace haldra::panel {

class AdministratorOpening : public WorkerBase {
  public:
    explicit AdministratorOpening(PanelContext& context) : WorkerBase(context) {}

    // False when the window closed because the unit stopped answering.
    bool OpenAdministrator();
};

}  // namespace haldra::panel
