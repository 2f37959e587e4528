#include "profiles/rampline_logic.h"

#include "link/number_text.h"

namespace haldra::profiles {

std::vector<std::pair<int, bool>> UsableControls(const RamplineState& state) {
    const bool running = state.RunInProgress();
    const bool editing = state.editingUnlocked && !running;
    std::vector<std::pair<int, bool>> usable = {
        {id::Password, !running},
        {id::Unlock, !running},
        {id::Open, !running},
        {id::ClearAll, !running},
        {id::ClearRampline, !running},
        {id::Download, !running},
        {id::Save, !running && state.saveReady},
        {id::Start, !running && state.startReady},
        {id::Continue, state.runStage == RunStage::Stopped},
        {id::Stop, running},
        // A continued run is left only through Stop.
        {id::CloseWindow, state.runStage != RunStage::Continued},
        {id::CycleCount, editing},
        // The run counts down in it; only Save reads it back.
        {id::CyclesLeft, state.editingUnlocked},
    };
    for (int row = 0; row < kMaxSteps; ++row) {
        const bool open = editing && state.rowOpen[static_cast<std::size_t>(row)];
        usable.insert(usable.end(), {{id::StepNumber(row), !running},
                                     {id::Exposure(row), open},
                                     {id::Dwell(row), open},
                                     {id::Intensity(row), open}});
    }
    return usable;
}

void RamplineLogic::ShowUsableControls() {
    for (const auto& [control, enabled] : UsableControls(context.state)) {
        context.window.EnableItem(control, enabled);
    }
}

void RamplineLogic::Initialize() {
    RamplineState& s = context.state;
    s.storedIntensityMode = context.settings.GetProfileInt("Table", "Intensity Mode", 0);
    const auto revision = context.unit.BoardRevision();
    if (revision.noAnswer()) {
        s.noResponseSeen = true;
    } else if (revision.ok()) {
        s.firmwareVersion = static_cast<std::uint8_t>(*revision & 0xFF);
    }
    table.SetUpIntensityMode();
    graph.Init(s.intensityMode);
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
    if (!s.RunInProgress() && s.saveReady && !window.GetItemText(id::CycleCount).empty()) {
        context.state.settingsOnly = false;
        table.SaveProfile();
    }
    EndNow(ui::IdCancel);
}

void RamplineLogic::EndNow(int result) {
    run.Abandon();
    context.host.EndDialog(result);
}

void RamplineLogic::WatchdogTick() {
    if (!context.state.noResponseSeen) {
        return;
    }
    context.window.KillTimer(kWatchdogTimer);
    run.Abandon();
    context.window.MessageBox("No response from unit. Rampline window will be closed", "Action",
                              ui::Icon::Error);
    context.host.EndDialog(kClosedByWatchdog);
}

}  // namespace haldra::profiles
