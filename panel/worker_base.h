// Common ground of the main window's logic parts: short names for what
// every worker does (call the unit, enable, write a field, show a message,
// queue a click) and the worker frame. It is the bottom layer: everything
// here works on the shared state and the window alone, so that any part
// may use it without reaching for another part. A part above holds
// references to the parts below it that it calls, never to one above.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "link/number_text.h"
#include "panel/control_ids.h"
#include "panel/panel_context.h"
#include "platform/ui/edit_state.h"
#include "unit/unit.h"

namespace haldra::panel {

class WorkerBase {
  public:
    WorkerBase(const WorkerBase&) = delete;
    WorkerBase& operator=(const WorkerBase&) = delete;

  protected:
    explicit WorkerBase(PanelContext& context) : context_(context) {}

    PanelState& state() { return context_.state; }
    const PanelState& state() const { return context_.state; }
    ui::DialogControls& window() { return context_.window; }
    PanelContext& context() { return context_; }
    unit::UnitSession& session() { return context_.session; }
    unit::SessionRecord& journal() { return context_.session.record(); }

    // The unit's typed calls: the only way a part talks to the unit.
    unit::Unit& unit() { return context_.session; }

    // The values the operator typed, read from their fields here and handed
    // to the operations as values; nothing when a field holds no number.
    std::optional<std::int32_t> TypedIrisLevel() const {
        return link::WholeTextInteger(Text(id::IrisLevel));
    }
    std::optional<std::int32_t> TypedExposureTenths() const {
        return link::WholeTextTenths(Text(id::ExposureTime));
    }
    std::optional<float> TypedSetpoint() const {
        const auto value = link::WholeTextNumber(Text(id::Setpoint));
        return value ? std::optional(static_cast<float>(*value)) : std::nullopt;
    }

    void Enable(int id, bool enable = true) { context_.window.EnableItem(id, enable); }
    void Disable(int id) { context_.window.EnableItem(id, false); }
    void Enable(std::initializer_list<int> ids, bool enable = true) {
        for (const int id : ids) {
            context_.window.EnableItem(id, enable);
        }
    }
    void Disable(std::initializer_list<int> ids) { Enable(ids, false); }
    std::string Text(int id) const { return context_.window.GetItemText(id); }
    void SetText(int id, const std::string& text) { context_.window.SetItemText(id, text); }
    int Message(const std::string& text, const std::string& caption, ui::Icon icon,
                ui::Buttons buttons = ui::Buttons::Ok) {
        return context_.window.MessageBox(text, caption, icon, buttons);
    }
    void SetLed(int id, int colour, int mode, int shape = led::Round) {
        context_.leds.SetLed(id, colour, mode, shape);
    }
    void StartPollTimer() {
        const bool watched = state().ExposureWatched(context_.clock.MillisSinceStart());
        context_.window.SetTimer(kPollTimer, watched ? kExposurePollIntervalMs : kPollIntervalMs);
    }
    void StopPollTimer() { context_.window.KillTimer(kPollTimer); }

    // A button click: ignored while an action is queued or running.
    void QueueAction(std::uint8_t code) {
        if (state().actionQueued) {
            return;
        }
        state().pendingAction = code;
        state().actionQueued = true;
    }

    // Stores the state of field 1039, 1046 or 1052 and shows it in colour
    // and in the field's description; rangeHint tells what a rejected field
    // accepts.
    void SetEditState(int field, EditState editState, const std::string& rangeHint = {}) {
        PanelState& s = state();
        switch (field) {
            case id::IrisLevel:
                s.irisEditState = editState;
                break;
            case id::ExposureTime:
                s.exposureEditState = editState;
                break;
            case id::Setpoint:
                s.setpointEditState = editState;
                break;
            default:
                return;
        }
        ui::ShowEditState(context_.window, field, editState, rangeHint);
    }
    EditState EditStateOf(int field) const {
        switch (field) {
            case id::IrisLevel:
                return state().irisEditState;
            case id::ExposureTime:
                return state().exposureEditState;
            case id::Setpoint:
                return state().setpointEditState;
            default:
                return EditClean;
        }
    }
    // A value the program writes into a value field (read from the unit,
    // stepped by Up or Down, put back after a refusal): whatever was typed
    // or refused there before is gone, its colour too.
    void ShowValue(int field, const std::string& text) {
        SetText(field, text);
        SetEditState(field, EditClean);
    }

    // Every worker runs inside one: the poll timer is stopped and clicks
    // are held off while it talks to the unit, on every path out.
    class WorkerFrame {
      public:
        explicit WorkerFrame(WorkerBase& part) : part_(part) {
            part_.StopPollTimer();
            part_.state().actionQueued = true;
        }
        ~WorkerFrame() {
            part_.StartPollTimer();
            part_.state().actionQueued = false;
        }
        WorkerFrame(const WorkerFrame&) = delete;
        WorkerFrame& operator=(const WorkerFrame&) = delete;

      private:
        WorkerBase& part_;
    };

    // The reading workers: the own Get button is disabled while the unit
    // answers; a value that passes the status-echo filter goes to useValue,
    // whose result is the worker's. False when the unit did not answer; any
    // other reply changes nothing. Set points and readings are held in
    // single precision, as the window shows them.
    template <typename T, typename UseValue>
    bool ReadValue(int getButton, unit::Result<T> (unit::Unit::*read)(), UseValue useValue) {
        WorkerFrame frame(*this);
        Disable(getButton);
        bool result = true;
        const unit::Result<T> reading = (unit().*read)();
        if (reading.noAnswer()) {
            result = false;
        } else if (reading.ok() && state().FilterStatusEcho(EchoNumber(*reading))) {
            result = useValue(Held(*reading));
        }
        Enable(getButton);
        return result;
    }

    static float Held(double value) { return static_cast<float>(value); }
    static std::int32_t Held(std::int32_t value) { return value; }
    static const unit::LampHoursReading& Held(const unit::LampHoursReading& reading) {
        return reading;
    }
    // The number a late answer to a poll would have left in the reading.
    static float EchoNumber(double value) { return static_cast<float>(value); }
    static std::int32_t EchoNumber(std::int32_t value) { return value; }
    static std::int32_t EchoNumber(const unit::LampHoursReading& reading) { return reading.word; }

  private:
    PanelContext& context_;
};

}  // namespace haldra::panel
