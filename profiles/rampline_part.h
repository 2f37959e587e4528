// Common ground of the Rampline window's logic parts: short names for
// exchanges, controls and messages.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "profiles/rampline_context.h"

namespace haldra::profiles {

class RamplineLogic;

class RamplinePart {
  public:
    RamplinePart(const RamplinePart&) = delete;
    RamplinePart& operator=(const RamplinePart&) = delete;

  protected:
    RamplinePart(RamplineLogic& logic, RamplineContext& context)
        : logic_(logic), context_(context) {}

    RamplineLogic& logic() { return logic_; }
    const RamplineLogic& logic() const { return logic_; }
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
    RamplineLogic& logic_;
    RamplineContext& context_;
};

}  // namespace haldra::profiles
