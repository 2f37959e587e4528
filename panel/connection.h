// Connecting to the unit and taking leave of it; the port list; what the
// window shows of a session, from the controls it opens to the menu items
// it offers.
#pragma once

#include "panel/iris_exposure.h"
#include "panel/lamp_shutter.h"
#include "panel/setpoints.h"
#include "panel/status_poll.h"
#include "panel/worker_base.h"

namespace haldra::panel {

// Results of the connect and disconnect operations, in the codes the
// exchange uses for an answer and for silence.
inline constexpr int kOperationSucceeded = link::StatusData;
inline constexpr int kOperationFailed = link::StatusNoResponse;

class Connection : public WorkerBase {
  public:
    Connection(PanelContext& context, LampShutter& lamp, Setpoints& setpoints, IrisExposure& iris,
               StatusPoll& statusPoll)
        : WorkerBase(context),
          lamp_(lamp),
          setpoints_(setpoints),
          iris_(iris),
          statusPoll_(statusPoll) {}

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
    // No unit behind the window: every indicator grey, every unit control
    // disabled, a timed exposure no longer followed.
    void ResetPanel();
    // mode 0 greys the session items of the "Menu" popup, mode 1 offers
    // the other set point mode and the Rampline window.
    void EnableSessionMenu(int mode);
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

    LampShutter& lamp_;
    Setpoints& setpoints_;
    IrisExposure& iris_;
    StatusPoll& statusPoll_;
};

}  // namespace haldra::panel
