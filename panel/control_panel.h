// The main window's logic as a whole: its parts, one per concern, over one
// shared state. The main window class owns one and wires its controls to it.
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
          dispatch(*this, context),
          statusPoll(*this, context),
          lamp(*this, context),
          iris(*this, context),
          setpoints(*this, context),
          editing(*this, context),
          connection(*this, context) {}
    ControlPanel(const ControlPanel&) = delete;
    ControlPanel& operator=(const ControlPanel&) = delete;

    // The window's state before it is first shown: port list, every
    // indicator grey and every unit control disabled, the labels of the
    // stored set point mode.
    void Initialize() {
        context.state.ports = {};
        connection.FillPortList();
        dispatch.ResetPanel();
        connection.ShowSessionOpen(false);
        setpoints.ApplyLabels();
        context.window.EnableItem(id::SetSetpoint, false);
        dispatch.EnableSessionMenu(0);
    }

    PanelContext context;
    Dispatcher dispatch;
    StatusPoll statusPoll;
    LampShutter lamp;
    IrisExposure iris;
    Setpoints setpoints;
    FieldEditing editing;
    Connection connection;
};

}  // namespace haldra::panel
