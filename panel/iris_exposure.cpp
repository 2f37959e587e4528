/*
 * Sends, reads back and steps the iris level and exposure time. The Up and Down click handlers
 * check the stepped value, store it in state().pendingIntValue and queue an action; the Step
 * methods later send that value. Each sending method greys its button, reads the value back after
 * success so that the field and its last confirmed text match the unit, and on a refusal puts the
 * last confirmed text back. A false return from a send means the unit gave no answer.
 */
#include "panel/iris_exposure.h"

#include "link/number_text.h"

namespace haldra::panel {

namespace {
// Inclusive at both ends and taken in 64 bits, so a step past an int32 limit is compared rather
// than wrapped.
bool InRange(std::int64_t value, std::int64_t low, std::int64_t high) {
    return value >= low && value <= high;
}
}  // namespace

void IrisExposure::RefuseIris(bool showMessage) {
    if (showMessage) {
        Message(kIrisRangeMessage, "Info", ui::Icon::Information);
    }
    ShowValue(id::IrisLevel, state().lastIrisText);
}

bool IrisExposure::SetIrisLevel(std::optional<std::int32_t> level) {
    WorkerFrame frame(*this);
    Disable(id::SetIris);
    // A field that holds no number cannot be sent: show what the unit has.
    if (!level) {
        RefuseIris(true);
        return true;
    }
    const auto sent = unit().SetIrisLevel(*level);
    if (sent.ok()) {
        return ReadIrisLevel();
    }
    // Any refusal other than these two returns true with Set left grey.
    if (sent.RefusedWith(unit::Refusal::OutOfRange) || sent.RefusedWith(unit::Refusal::Exposing)) {
        // Busy with an exposure: the level shown goes back without a box.
        RefuseIris(sent.RefusedWith(unit::Refusal::OutOfRange));
    } else if (sent.noAnswer()) {
        // Silence keeps Set usable, so the same value can be sent again.
        Enable(id::SetIris);
        return false;
    }
    return true;
}

bool IrisExposure::ReadIrisLevel() {
    return ReadValue(id::GetIris, &unit::Unit::IrisLevel, [this](int level) {
        // A level outside 1 to 100 leaves the field and lastIrisText unchanged, yet the read still
        // succeeds.
        if (InRange(level, kIrisMin, kIrisMax)) {
            state().lastIrisText = std::to_string(level);
            ShowValue(id::IrisLevel, state().lastIrisText);
            Disable(id::SetIris);
        }
        return true;
    });
}

bool IrisExposure::ReadExposureTime() {
    return ReadValue(id::GetExposure, &unit::Unit::ExposureTime, [this](int tenths) {
        // Kept as the last confirmed time; 25 tenths shows with one decimal as 2.5.
        state().lastExposureText = link::FormatTenths(tenths);
        ShowValue(id::ExposureTime, state().lastExposureText);
        // On a calibrated unit with a set point entered, the Setpoints part is asked to update its
        // dose for the new time.
        if (state().unitCalibrated && !Text(id::Setpoint).empty()) {
            setpoints_.UpdateDose();
        }
        Disable(id::SetExposure);
        return true;
    });
}

bool IrisExposure::SetExposureTime(std::optional<std::int32_t> tenths) {
    WorkerFrame frame(*this);
    Disable(id::SetExposure);
    // No number was typed: the range box is shown, and the field goes back to the last confirmed
    // time.
    if (!tenths) {
        Message(kExposureRangeMessage, "Info", ui::Icon::Information);
        ShowValue(id::ExposureTime, state().lastExposureText);
        return true;
    }
    const auto sent = unit().SetExposureTime(*tenths);
    if (sent.ok()) {
        return ReadExposureTime();
    }
    if (sent.RefusedWith(unit::Refusal::OutOfRange)) {
        Message(kExposureRangeMessage, "Info", ui::Icon::Information);
        ShowValue(id::ExposureTime, state().lastExposureText);
    } else if (sent.noAnswer()) {
        Enable(id::SetExposure);
        return false;
    }
    return true;
}

bool IrisExposure::StepIrisLevel(int ownButton) {
    WorkerFrame frame(*this);
    Disable(ownButton);
    const auto sent = unit().SetIrisLevel(state().pendingIntValue);
    if (sent.ok()) {
        const bool result = ReadIrisLevel();
        Enable(ownButton);
        return result;
    }
    if (sent.RefusedWith(unit::Refusal::OutOfRange) || sent.RefusedWith(unit::Refusal::Exposing)) {
        RefuseIris(sent.RefusedWith(unit::Refusal::OutOfRange));
    } else if (sent.noAnswer()) {
        Enable(ownButton);
        return false;
    } else {
        return true;  // the status poll gives the button back
    }
    // A range or exposure refusal has already restored the field, so the step button is usable
    // again.
    Enable(ownButton);
    return true;
}

bool IrisExposure::StepExposureTime(int ownButton) {
    WorkerFrame frame(*this);
    Disable(ownButton);
    bool result = true;
    const auto sent = unit().SetExposureTime(state().pendingIntValue);
    if (sent.ok()) {
        result = ReadExposureTime();
    } else if (sent.RefusedWith(unit::Refusal::OutOfRange)) {
        Message(kExposureRangeMessage, "Info", ui::Icon::Information);
    } else if (sent.noAnswer()) {
        result = false;
    }
    // Unlike the iris step, this button comes back in every case.
    Enable(ownButton);
    return result;
}

void IrisExposure::OnIrisStep(int button) {
    // Clicks are dropped while an action waits in the queue.
    if (state().actionQueued) {
        return;
    }
    const auto level = TypedIrisLevel();
    // Example: field 100 with Up gives 101, and field 1 with Down gives 0; both are refused and
    // the field shows the last confirmed level.
    const std::int64_t next =
        level ? std::int64_t{*level} + (button == id::IrisUp ? 1 : -1) : std::int64_t{0};
    if (!level || !InRange(next, kIrisMin, kIrisMax)) {
        RefuseIris(true);
        return;
    }
    state().pendingIntValue = static_cast<std::int32_t>(next);
    QueueAction(button == id::IrisUp ? IrisLevelUp : IrisLevelDown);
}

void IrisExposure::OnExposureStep(int button) {
    if (state().actionQueued) {
        return;
    }
    const bool up = button == id::ExposureUp;
    const std::string text = Text(id::ExposureTime);
    if (text.empty()) {
        if (!up) {
            Message(kExposureRangeMessage, "Info", ui::Icon::Information);
            return;
        }
        // An empty field may only step up, starting at 10 tenths.
        state().pendingIntValue = 10;
    } else {
        const auto tenths = link::WholeTextTenths(text);
        // Steps are whole seconds. Example: 0.5 s is 5 tenths and Down gives -5, below 2, so it is
        // refused; 999.5 s with Up gives 10005, above 9999, also refused.
        const std::int64_t next = tenths ? std::int64_t{*tenths} + (up ? 10 : -10) : 0;
        if (!tenths || !InRange(next, kExposureMinTenths, kExposureMaxTenths)) {
            Message(kExposureRangeMessage, "Info", ui::Icon::Information);
            ShowValue(id::ExposureTime, state().lastExposureText);
            return;
        }
        state().pendingIntValue = static_cast<std::int32_t>(next);
    }
    // Stays greyed until StepExposureTime gives it back.
    Disable(button);
    QueueAction(up ? ExposureTimeUp : ExposureTimeDown);
}

}  // namespace haldra::panel
