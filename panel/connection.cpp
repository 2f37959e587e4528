#include "panel/connection.h"

#include "link/commands.h"
#include "panel/control_panel.h"

namespace haldra::panel {

void Connection::FillPortList() {
    link::PortTable found;
    if (link::ListSerialPorts(found)) {
        state().ports = found;
        window().ComboResetContent(id::PortList);
        for (int i = 0; i < found.portCount; ++i) {
            window().ComboAddString(
                id::PortList, "COM" + std::to_string(found.portTable[static_cast<std::size_t>(i)]));
        }
    }
    window().ComboSetCurSel(id::PortList,
                            link::PortSelectionIndex(state().ports, state().savedPort));
}

void Connection::OnConnect() {
    PanelState& s = state();
    const int selection = window().ComboGetCurSel(id::PortList);
    s.selectedPort = selection >= 0 && selection < s.ports.portCount
                         ? s.ports.portTable[static_cast<std::size_t>(selection)]
                         : 0;
    s.lampOffRequested = true;
    if (!link::RunOpenSequence(context().port, s.selectedPort)) {
        s.sessionOpen = false;
        Message("Connot open selected COM, try again", "Error", ui::Icon::Warning);
        return;
    }
    if (Send(link::cmd::kConnect) != link::StatusReady) {
        context().port.ClosePort();
        s.sessionOpen = false;
        Message(
            "No response from Haldra. check connections and/or COM port.\r\n Then reconnect "
            "after closing this window",
            "Error", ui::Icon::Warning);
        return;
    }
    s.actionQueued = true;
    s.pendingAction = Connect;
    panel().dispatch.EnableSessionMenu(1);
    Disable(id::Connect);
    Enable(id::Disconnect);
    s.sessionOpen = true;
    if (s.selectedPort != s.savedPort) {
        context().settings.WriteProfileInt("Configuration", "COM Port", s.selectedPort);
    }
}

int Connection::ConnectOperation() {
    WorkerFrame frame(*this);
    PanelState& s = state();
    ControlPanel& p = panel();
    if (Send(link::cmd::kLocal) == link::StatusNoResponse) {
        return kOperationFailed;
    }
    if (!p.setpoints.ReadLightGuide() || !p.statusPoll.PollStatus() || !p.iris.ReadIrisLevel() ||
        !p.iris.ReadExposureTime()) {
        return kOperationFailed;
    }
    int result = kOperationSucceeded;
    if (s.unitCalibrated) {
        const bool setpointRead =
            s.IsPower() ? p.setpoints.ReadPowerSetpoint() : p.setpoints.ReadIrradianceSetpoint();
        const bool maxRead = p.setpoints.ReadMaxOutput();
        if (!setpointRead || !maxRead) {
            result = kOperationFailed;
        }
        Enable({id::MaxOutput, id::GetMaxOutput, id::GetLightGuide, id::GetIntensity,
                id::GetLampType});
    }
    if (!p.lamp.ReadLampType()) {
        result = kOperationFailed;
    }
    Enable({id::Disconnect, id::IntensityReading, id::GetIntensity});
    Disable(id::Connect);
    Enable({id::GetStatus, id::GetIris, id::GetExposure, id::GetSetpoint});
    Disable({id::SetIris, id::SetExposure, id::SetSetpoint});
    Enable({id::LightGuide, id::Dose, id::LampType, id::ExposureTimer});
    window().CheckItem(id::ExposureTimer, true);
    Enable(id::ActiveSeconds);
    window().EnableMenuItemByPosition(menu::Popup, menu::Rampline, true);
    s.connected = true;
    StartPollTimer();
    return result;
}

int Connection::DisconnectOperation() {
    if (Send(link::cmd::kUnlocal) != link::StatusReceived) {
        return kOperationFailed;
    }
    if (!panel().statusPoll.PollStatus()) {
        return kOperationFailed;
    }
    // The poll timer stays stopped: the next connect starts it again.
    StopPollTimer();
    state().actionQueued = true;
    const auto reply = Send(link::cmd::kDisconnect);
    if (reply == link::StatusNoResponse) {
        return kOperationFailed;
    }
    if (reply != link::StatusClosed) {
        // The unit did not confirm; close our side anyway rather than leave
        // the operator with a session that can neither poll nor disconnect.
        Message("The unit did not confirm the disconnect (it answered \"" + std::string(Reply()) +
                    "\"). The port has been closed.",
                "Information", ui::Icon::Information);
    }
    CloseSession();
    panel().dispatch.EnableSessionMenu(0);
    state().sessionOpen = false;
    return kOperationSucceeded;
}

void Connection::CloseSession() {
    panel().dispatch.ResetPanel();
    context().port.ClosePort();
    Disable(id::Disconnect);
    Enable(id::Connect);
    state().connected = false;
}

bool Connection::OpenSubWindow(const std::function<bool()>& runWindow) {
    WorkerFrame frame(*this);
    const bool answered = runWindow ? runWindow() : true;
    if (answered) {
        state().connected = true;
    }
    return answered;
}

}  // namespace haldra::panel
