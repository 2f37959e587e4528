// Connecting to the unit and taking leave of it; the port list; opening
// the sub-windows of the menu.
#pragma once

#include <functional>

#include "panel/worker_base.h"

namespace haldra::panel {

class Connection : public WorkerBase {
  public:
    Connection(ControlPanel& panel, PanelContext& context) : WorkerBase(panel, context) {}

    // Builds the port list and selects the saved port.
    void FillPortList();
    // "Connect": open the port and greet the unit, at once.
    void OnConnect();
    // Queued operations; 6 on success, 39 when the unit fell silent.
    int ConnectOperation();
    int DisconnectOperation();
    // Runs a modal sub-window with polling paused.
    bool OpenSubWindow(const std::function<bool()>& runWindow);

  private:
    // The open sequence on the selected port, the simulator's included.
    bool OpenSelectedPort();
    void CloseSession();
};

}  // namespace haldra::panel
