// Common ground of the Rampline window's logic parts: short names for
// exchanges, controls and messages, and the one rule for which controls
// can be used. The parts stand in layers, each calling only the parts
// below it, which it is handed when built: the graph drawing at the
// bottom, the table over it, then "Open" and the download over the table,
// and the run at the top over the table and the download. No part sees
// the whole window logic. The control rule sits here, below them all,
// because every part shows it after changing the state.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "profiles/rampline_context.h"

namespace haldra::profiles {

// The enabled state of each of the window's controls that the run or the
// table decides, from where the run stands and what the table offers. This
// is the one place that decides it: the table, the unlock and the run set
// their state and show the result. While a run goes nothing but "Stop" can
// be used, and "Close Window" unless the run was continued; the handlers
// behind the other controls refuse as well. The intensity radio buttons
// follow the intensity mode instead, and the step lamps, the graph and the
// group boxes are always enabled.
inline std::vector<std::pair<int, bool>> UsableControls(const RamplineState& state) {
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

class RamplinePart {
  public:
    RamplinePart(const RamplinePart&) = delete;
    RamplinePart& operator=(const RamplinePart&) = delete;

  protected:
    explicit RamplinePart(RamplineContext& context) : context_(context) {}

    RamplineState& state() { return context_.state; }
    const RamplineState& state() const { return context_.state; }
    RamplineContext& context() { return context_; }
    const UnitFacts& facts() const { return context_.facts; }
    ui::DialogControls& window() { return context_.window; }

    void Enable(int control, bool enable = true) { context_.window.EnableItem(control, enable); }
    void Disable(int control) { context_.window.EnableItem(control, false); }
    void Enable(std::initializer_list<int> controls, bool enable = true) {
        for (const int control : controls) {
            context_.window.EnableItem(control, enable);
        }
    }
    void Disable(std::initializer_list<int> controls) { Enable(controls, false); }
    // Enables and disables the controls as UsableControls says.
    void ShowUsableControls() {
        for (const auto& [control, enabled] : UsableControls(context_.state)) {
            context_.window.EnableItem(control, enabled);
        }
    }
    std::string Text(int control) const { return context_.window.GetItemText(control); }
    void SetText(int control, const std::string& text) {
        context_.window.SetItemText(control, text);
    }
    int Message(const std::string& text, const std::string& caption, ui::Icon icon,
                ui::Buttons buttons = ui::Buttons::Ok) {
        return context_.window.MessageBox(text, caption, icon, buttons);
    }

    // Tells the operator and answers true when the station's journal
    // stops anything from starting now.
    bool JournalRefusesStart() {
        const std::string why = context_.record ? context_.record->StartRefusal() : "";
        if (!why.empty()) {
            Message(why, "Journal", ui::Icon::Warning);
        }
        return !why.empty();
    }

  private:
    RamplineContext& context_;
};

}  // namespace haldra::profiles
