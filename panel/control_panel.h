// The main window's logic as a whole: its parts, one per concern, over one
// shared state. The main window class owns one and wires its controls to it.
//
// The parts stand in layers, each calling only those below it, which it is
// handed here at construction; the members are declared (and so built) from
// the bottom up. From the top:
//   Dispatcher     runs every worker; tears a lost session down
//   Connection     opens the session with a first read of the unit's values,
//                  closes it after a last poll; what the window shows of it
//   StatusPoll     the status word; reads the lamp hours and the intensity
//   FieldEditing   typing into the value fields; the question on exit, which
//                  cuts a timed exposure short
//   IrisExposure   iris level and exposure time; brings the dose up to date
//   Setpoints      set point, maximum, light guide, intensity and dose; keeps
//                  a running exposure locked after a read
//   LampShutter    lamp, shutter, the timed exposure and its countdown
//   WorkerBase     common ground: state, window, the unit's calls, the value
//                  fields' display and the click queue
// The Rampline and Administrator openings are workers the Dispatcher makes
// for each run; the Rampline one sends the iris level, exposure time or set
// point back afterwards.
#pragma once

#include "panel/connection.h"
#include "panel/dispatch.h"
#include "panel/field_editing.h"
#include "panel/iris_exposure.h"
#include "panel/lamp_shutter.h"
#include "panel/panel_context.h"
#include "panel/setpoints.h"
#include "panel/status_poll.h"

namespace haldra::panel {

class ControlPanel {
  public:
    explicit ControlPanel(PanelContext panelContext)
        : context(panelContext),
          lamp(context),
          setpoints(context, lamp),
          iris(context, setpoints),
          editing(context, lamp),
          statusPoll(context, lamp, setpoints),
          connection(context, lamp, setpoints, iris, statusPoll),
          dispatch(context, lamp, setpoints, iris, statusPoll, connection) {}
    ControlPanel(const ControlPanel&) = delete;
    ControlPanel& operator=(const ControlPanel&) = delete;

    // The window's state before it is first shown: port list, every
    // indicator grey and every unit control disabled, the labels of the
    // stored set point mode.
    void Initialize() {
        context.state.ports = {};
        connection.FillPortList();
        connection.ResetPanel();
        connection.ShowSessionOpen(false);
        setpoints.ApplyLabels();
        context.window.EnableItem(id::SetSetpoint, false);
        connection.EnableSessionMenu(0);
    }

    PanelContext context;
    LampShutter lamp;
    Setpoints setpoints;
    IrisExposure iris;
    FieldEditing editing;
    StatusPoll statusPoll;
    Connection connection;
    Dispatcher dispatch;
};

}  // namespace haldra::panel
