/*
 * Runs the window logic's own steps. Start-up reads the stored intensity mode and the unit's board
 * revision, sets up the table and the graph, and starts the 500 ms watchdog. Enter is sent to the
 * check for the focused cell. Closing asks for confirmation and may save the profile first. The
 * watchdog closes the window once an exchange has been flagged as unanswered.
 */
#include "profiles/rampline_logic.h"

#include "platform/ui/message_box.h"

namespace haldra::profiles {

void RamplineLogic::Initialize() {
    RamplineState& s = context.state;
    // Read from the "Table" section with 0 as the default. This is the mode stored earlier, not
    // necessarily the mode the table ends up using.
    s.storedIntensityMode = context.settings.GetProfileInt("Table", "Intensity Mode", 0);
    const auto revision = context.unit.BoardRevision();
    // An unanswered request only sets the flag here. The watchdog's next tick then closes the
    // window. Other failures leave firmwareVersion at 0.
    if (revision.noAnswer()) {
        s.noResponseSeen = true;
    } else if (revision.ok()) {
        // Only the low byte of the revision answer is kept as the firmware version.
        s.firmwareVersion = static_cast<std::uint8_t>(*revision & 0xFF);
    }
    table.SetUpIntensityMode();
    graph.Init(s.intensityMode);
    // The check keeps a second call from restarting the watchdog interval.
    if (!context.window.IsTimerRunning(kWatchdogTimer)) {
        context.window.SetTimer(kWatchdogTimer, kWatchdogIntervalMs);
    }
}

void RamplineLogic::OnEnterKey(int focusedControl) {
    if (id::IsValueCell(focusedControl)) {
        table.ValidateCell(focusedControl, true);
    } else if (focusedControl == id::CycleCount) {
        table.ValidateCycleCount(true);
    }
}

void RamplineLogic::CloseWithConfirmation() {
    ui::DialogControls& window = context.window;
    if (window.MessageBox("Are you sure you want to exit?", "Action", ui::Icon::Warning,
                          ui::Buttons::YesNo) != ui::IdYes) {
        return;
    }
    // Nothing is saved from under a run.
    const RamplineState& s = context.state;
    // A save needs no run in progress, a table marked ready to save and a non-empty cycle field.
    // settingsOnly is cleared so the save writes the profile, not only the settings.
    if (!s.RunInProgress() && s.saveReady && !window.GetItemText(id::CycleCount).empty()) {
        context.state.settingsOnly = false;
        table.SaveProfile();
    }
    // The window closes with Cancel whether or not a save happened.
    EndNow(ui::IdCancel);
}

void RamplineLogic::EndNow(int result) {
    // Abandoning the run first lets a run close its shutter before the dialog ends.
    run.Abandon();
    context.host.EndDialog(result);
}

void RamplineLogic::WatchdogTick() {
    // A box already up (the run's own error, under which this timer runs)
    // is answered first: one box at a time.
    if (!context.state.noResponseSeen || ui::MessageBoxOpen()) {
        return;
    }
    // The timer is stopped and the run abandoned before the box is shown, so nothing keeps running
    // while the operator reads it.
    context.window.KillTimer(kWatchdogTimer);
    run.Abandon();
    context.window.MessageBox("No response from unit. Rampline window will be closed", "Action",
                              ui::Icon::Error);
    // Result 5 lets the caller tell this closing apart from one the operator chose.
    context.host.EndDialog(kClosedByWatchdog);
}

}  // namespace haldra::profiles
