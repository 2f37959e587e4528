/*
 * Opens and closes the session with the unit and keeps the window's look in step with it. The port
 * list is read from the system, has the simulator's port merged in and carries a tip for each
 * port. OnConnect opens the port and greets the unit at once, then queues Connect, so
 * IdleDispatcher runs ConnectOperation for the first reads. DisconnectOperation, CloseSession and
 * ResetPanel take the window back to its no-unit look. All of it shares the PanelState from
 * state(): ports, selectedPort, savedPort, sessionOpen, connected and actionQueued.
 */
#include "panel/connection.h"

#include <algorithm>
#include <map>
#include <string_view>

#include "link/number_text.h"
#include "link/port_description.h"
#include "link/port_map.h"
#include "unit/unit.h"

namespace haldra::panel {

namespace {
// Puts number into the list in order; in a full list it takes the place
// of the highest port.
void AddPort(link::PortTable& table, int number) {
    auto* const begin = table.portTable.data();
    // A number already listed is left alone, so the simulator's port never appears twice.
    if (std::find(begin, begin + table.portCount, number) != begin + table.portCount) {
        return;
    }
    // A full table drops its last, highest entry first. For example, in a full table ending 4, 9,
    // adding 5 gives 4, 5, and adding 12 gives 4, 12.
    if (table.portCount == link::kMaxListedPorts) {
        --table.portCount;
    }
    auto* const end = begin + table.portCount;
    // upper_bound finds the first entry greater than number, and move_backward shifts the tail one
    // slot right. The decrement above keeps the count below kMaxListedPorts before this shift.
    auto* const at = std::upper_bound(begin, end, number);
    std::move_backward(at, end, end + 1);
    *at = static_cast<std::int8_t>(number);
    ++table.portCount;
}
}  // namespace

void Connection::FillPortList() {
    ShowPorts();
    // PortSelectionIndex turns the saved COM number into its index in the rebuilt list.
    window().ComboSetCurSel(id::PortList,
                            link::PortSelectionIndex(state().ports, state().savedPort));
}

void Connection::RefreshPortList() {
    // The COM number under the current selection is taken before the list is rebuilt. A selection
    // of -1 or one past the count falls back to savedPort.
    const int selection = window().ComboGetCurSel(id::PortList);
    const link::PortTable before = state().ports;
    const int selected = selection >= 0 && selection < before.portCount
                             ? before.portTable[static_cast<std::size_t>(selection)]
                             : state().savedPort;
    ShowPorts();
    window().ComboSetCurSel(id::PortList, link::PortSelectionIndex(state().ports, selected));
}

void Connection::ShowPorts() {
    link::PortTable found;
    // When listing fails, the previous port table is kept.
    if (link::ListSerialPorts(found)) {
        state().ports = found;
    }
    // A simulatorPort of 0 means there is no simulator to add.
    if (state().simulatorPort != 0) {
        AddPort(state().ports, state().simulatorPort);
    }
    std::map<int, std::string> devices;
    for (const auto& entry : link::ScanPortMap()) {
        // substr(3) drops the three-character prefix of a name such as COM7, so each device is
        // keyed by its COM number.
        devices[link::IntegerReply(std::string_view(entry.name).substr(3))] = entry.device;
    }
    const link::PortTable& listed = state().ports;
    window().ComboResetContent(id::PortList);
    for (int i = 0; i < listed.portCount; ++i) {
        const int number = listed.portTable[static_cast<std::size_t>(i)];
        window().ComboAddString(id::PortList, "COM" + std::to_string(number));
        // devices[number] inserts an empty device for a port the map does not name, and its
        // description is built from that.
        const std::string tip = number == state().simulatorPort
                                    ? "Built-in simulated unit (" + state().simulatorDevice + ")"
                                    : link::DescriptionText(link::DescribePort(devices[number]));
        window().ComboSetItemTip(id::PortList, i, tip);
    }
}

void Connection::ShowSessionOpen(bool open) {
    Enable(id::Disconnect, open);
    Enable({id::Connect, id::PortList}, !open);
}

void Connection::ResetPanel() {
    // The loop relies on the indicator IDs from AlarmOnLed to ExposureLed being consecutive (1074
    // to 1084).
    for (int led = id::AlarmOnLed; led <= id::ExposureLed; ++led) {
        SetLed(led, led::Green, led::Grey);
    }
    state().unitCalibrated = false;
    // A timed exposure cannot be followed without the unit: stop counting
    // so that its end does not give controls back to a dead panel.
    lamp_.AbandonCountdown();
    Disable({id::ExposureTimer, id::GetStatus,    id::ClearCalibration, id::ClearAlarm,
             id::GetLampType,   id::GetLampHours, id::LampOn,           id::LampOff,
             id::OpenShutter,   id::CloseShutter, id::GetIntensity,     id::GetIris,
             id::SetIris,       id::IrisUp,       id::IrisDown,         id::GetExposure,
             id::SetExposure,   id::ExposureUp,   id::ExposureDown,     id::GetMaxOutput,
             id::GetLightGuide, id::SetpointUp,   id::SetpointDown,     id::GetSetpoint,
             id::SetSetpoint,   id::ComputeDose});
    Disable({id::CalibrationHours, id::LampType, id::LampHours, id::IntensityReading, id::IrisLevel,
             id::ExposureTime, id::MaxOutput, id::LightGuide, id::Setpoint, id::Dose});
    window().EnableMenuItemByPosition(menu::Popup, menu::Rampline, false);
}

void Connection::EnableSessionMenu(int mode) {
    // Mode 0 greys all three popup items. Any other mode enables Rampline and one of the two mode
    // items, chosen by IsPower().
    if (mode == 0) {
        for (const int position : {menu::UseIrradiance, menu::UsePower, menu::Rampline}) {
            window().EnableMenuItemByPosition(menu::Popup, position, false);
        }
    } else {
        window().EnableMenuItemByPosition(
            menu::Popup, state().IsPower() ? menu::UsePower : menu::UseIrradiance, true);
        window().EnableMenuItemByPosition(menu::Popup, menu::Rampline, true);
    }
    window().DrawMenuBar();
}

void Connection::OnConnect() {
    PanelState& s = state();
    const int selection = window().ComboGetCurSel(id::PortList);
    // A missing or out-of-range selection gives port 0.
    s.selectedPort = selection >= 0 && selection < s.ports.portCount
                         ? s.ports.portTable[static_cast<std::size_t>(selection)]
                         : 0;
    s.lampOffRequested = true;
    if (!OpenSelectedPort()) {
        s.sessionOpen = false;
        const link::SerialPort& port = session().port();
        // A set-up failure shows its own message first. The generic warning follows, with the
        // port's advice after a blank line when there is any.
        if (port.lastError() == link::PortError::SetUpFailed) {
            Message(port.setUpFailure().text, port.setUpFailure().caption, ui::Icon::Error);
        }
        // The message the operator knows, then what to do about it.
        const std::string advice = port.lastErrorAdvice();
        Message("Connot open selected COM, try again" + (advice.empty() ? "" : "\n\n" + advice),
                "Error", ui::Icon::Warning);
        return;
    }
    // The port opened but the unit did not answer, so it is closed again before the warning.
    if (!unit().Connect().ok()) {
        session().ClosePort();
        s.sessionOpen = false;
        Message(
            "No response from Haldra. check connections and/or COM port.\r\n Then reconnect "
            "after closing this window",
            "Error", ui::Icon::Warning);
        return;
    }
    // The first reads are not made here. They are queued as Connect, and IdleDispatcher runs them
    // only because sessionOpen is set true below.
    s.actionQueued = true;
    s.pendingAction = Connect;
    EnableSessionMenu(1);
    ShowSessionOpen(true);
    s.sessionOpen = true;
    // The simulator's port is gone with the program; the operator's real
    // port stays the one to offer next time.
    if (s.selectedPort != s.savedPort && s.selectedPort != s.simulatorPort) {
        context().settings.WriteProfileInt("Configuration", "COM Port", s.selectedPort);
        context().settings.Sync();
        s.savedPort = s.selectedPort;
    }
}

bool Connection::OpenSelectedPort() {
    const PanelState& s = state();
    // Port 0 and every real port go through OpenPort. Only the simulator's own number opens its
    // device.
    if (s.selectedPort == 0 || s.selectedPort != s.simulatorPort) {
        return session().OpenPort(s.selectedPort);
    }
    return session().OpenDevice(s.simulatorDevice);
}

int Connection::ConnectOperation() {
    WorkerFrame frame(*this);
    PanelState& s = state();
    // Only silence stops the operation here.
    if (unit().Local().noAnswer()) {
        return kOperationFailed;
    }
    // The reads short-circuit: the first that fails skips the rest and the whole setup below.
    if (!setpoints_.ReadLightGuide() || !statusPoll_.PollStatus() || !iris_.ReadIrisLevel() ||
        !iris_.ReadExposureTime()) {
        return kOperationFailed;
    }
    int result = kOperationSucceeded;
    // Set point and maximum are read only on a calibrated unit. If either fails, the result is
    // marked failed but the controls are still enabled, and the dispatcher then tears the session
    // down.
    if (s.unitCalibrated) {
        const bool setpointRead =
            s.IsPower() ? setpoints_.ReadPowerSetpoint() : setpoints_.ReadIrradianceSetpoint();
        const bool maxRead = setpoints_.ReadMaxOutput();
        if (!setpointRead || !maxRead) {
            result = kOperationFailed;
        }
        Enable({id::MaxOutput, id::GetMaxOutput, id::GetLightGuide, id::GetIntensity,
                id::GetLampType});
    }
    if (!lamp_.ReadLampType()) {
        result = kOperationFailed;
    }
    ReadFirmwareRevisions();
    ShowSessionOpen(true);
    Enable({id::IntensityReading, id::GetIntensity});
    Enable({id::GetStatus, id::GetIris, id::GetExposure, id::GetSetpoint});
    Disable({id::SetIris, id::SetExposure, id::SetSetpoint});
    Enable({id::LightGuide, id::Dose, id::LampType, id::ExposureTimer});
    window().CheckItem(id::ExposureTimer, true);
    Enable(id::ActiveSeconds);
    window().EnableMenuItemByPosition(menu::Popup, menu::Rampline, true);
    // Setting connected lets PollTimerTick start queueing status polls.
    s.connected = true;
    journal().Connected("COM" + std::to_string(s.selectedPort), AdapterSerial(s.selectedPort),
                        context().settings.GetProfileString("Unit", "Asset", ""));
    StartPollTimer();
    return result;
}

void Connection::ReadFirmwareRevisions() {
    // Only for the journal's rows: a unit that does not tell is still used.
    const auto board = unit().BoardRevision();
    const auto io = unit().IoRevision();
    // Each revision the unit does not give reaches the journal as nullopt.
    journal().FirmwareRead(board ? std::optional(*board) : std::nullopt,
                           io ? std::optional(*io) : std::nullopt);
}

// The port map is scanned afresh on each call; the same COM-number parse as in ShowPorts picks the
// entry.
std::string Connection::AdapterSerial(int portNumber) const {
    for (const auto& entry : link::ScanPortMap()) {
        if (link::IntegerReply(std::string_view(entry.name).substr(3)) == portNumber) {
            return link::DescribePort(entry.device).serialNumber;
        }
    }
    return {};
}

int Connection::DisconnectOperation() {
    // A failed Unlocal or last poll returns failure, which the dispatcher turns into a teardown.
    if (!unit().Unlocal().ok()) {
        return kOperationFailed;
    }
    if (!statusPoll_.PollStatus()) {
        return kOperationFailed;
    }
    // The poll timer stays stopped: the next connect starts it again.
    StopPollTimer();
    state().actionQueued = true;
    const auto closed = unit().Disconnect();
    // Silence fails the operation, while an answer other than ok only informs the operator and the
    // close goes on.
    if (closed.noAnswer()) {
        return kOperationFailed;
    }
    if (!closed.ok()) {
        // The unit did not confirm; close our side anyway rather than leave
        // the operator with a session that can neither poll nor disconnect.
        Message("The unit did not confirm the disconnect (it answered \"" + closed.reply() +
                    "\"). The port has been closed.",
                "Information", ui::Icon::Information);
    }
    // false here, whereas FailureTeardown passes true for a lost unit.
    journal().Disconnected(false);
    CloseSession();
    EnableSessionMenu(0);
    state().sessionOpen = false;
    return kOperationSucceeded;
}

void Connection::CloseSession() {
    ResetPanel();
    session().ClosePort();
    ShowSessionOpen(false);
    state().connected = false;
}

}  // namespace haldra::panel
