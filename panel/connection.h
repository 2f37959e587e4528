// Connecting to the unit and taking leave of it; the port list.
#pragma once

#include "panel/worker_base.h"

namespace haldra::panel {

class Connection : public WorkerBase {
  public:
    Connection(ControlPanel& panel, PanelContext& context) : WorkerBase(panel, context) {}

    // Builds the port list and selects the saved port.
    void FillPortList();
    // The list read afresh as the operator opens it: an adapter plugged in
    // since appears, and the selection stays on the same COM number while
    // that port is still there.
    void RefreshPortList();
    // Disconnect while a session is open; Connect and the port box while
    // none is. The box holds still during a session, so that it shows the
    // port in use.
    void ShowSessionOpen(bool open);
    // "Connect": open the port and greet the unit, at once.
    void OnConnect();
    // Queued operations; 6 on success, 39 when the unit fell silent.
    int ConnectOperation();
    int DisconnectOperation();

  private:
    // Reads the ports into the list, each with what stands behind it.
    void ShowPorts();
    // The open sequence on the selected port, the simulator's included.
    bool OpenSelectedPort();
    void CloseSession();
    // The unit's board and I/O revisions, read once at connect for the
    // journal's rows.
    void ReadFirmwareRevisions();
    // The USB serial number of the adapter behind the port, "" when none.
    std::string AdapterSerial(int portNumber) const;
};

}  // namespace haldra::panel
