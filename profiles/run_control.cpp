#include "profiles/run_control.h"

#include "profiles/rampline_logic.h"

namespace haldra::profiles {

namespace {
constexpr int kFirmwareWithStoredProfiles = 20;
}  // namespace

RunControl::RunControl(RamplineLogic& logic, RamplineContext& context)
    : RamplinePart(logic, context),
      unit_(context.link),
      engine_(unit_, *this, logic.graph, context.clock) {}

void RunControl::EnableEditing(bool enable, bool withStepNumbers) {
    const int rows = state().stepCount;
    logic().table.EnableValueCells(rows, enable);
    if (withStepNumbers) {
        for (int row = 0; row < rows; ++row) {
            Enable(id::StepNumber(row), enable);
        }
    }
    Enable(id::CycleCount, enable);
}

void RunControl::LockForRun(bool closeWindow) {
    Disable({id::Open, id::ClearAll, id::ClearRampline, id::Download, id::Save, id::Start,
             id::Continue, id::Password, id::Unlock});
    EnableEditing(false, false);
    Enable(id::CloseWindow, closeWindow);
    Enable(id::Stop);
    window().SetTimer(kGraphTimer, kGraphIntervalMs);
}

void RunControl::Start() {
    if (engine_.running()) {
        return;
    }
    const auto profile = logic().table.RunnableProfile();
    if (const auto* why = std::get_if<std::string>(&profile)) {
        Message(*why, "Info", ui::Icon::Information);
        return;
    }
    if (state().firmwareVersion >= kFirmwareWithStoredProfiles &&
        !logic().download.ClearProfileOnUnit()) {
        Message("Error happened when remove Rampline from the unit", "Info", ui::Icon::Information);
        state().noResponseSeen = true;
        return;
    }
    logic().table.SetAllStepLedsGrey();
    const Profile& value = std::get<Profile>(profile);
    SetText(id::CyclesLeft, std::to_string(value.cycles));
    continued_ = false;
    LockForRun(true);
    if (journal::Recorder* journal = context().journal) {
        journal->NextRunFrom(state().profileInFile == value ? state().profileFile : std::string());
    }
    engine_.Start(value, context().facts.maxOutput);
}

void RunControl::Continue() {
    if (engine_.running() || !engine_.canContinue()) {
        return;
    }
    const auto profile = logic().table.RunnableProfile();
    if (const auto* why = std::get_if<std::string>(&profile)) {
        Message(*why, "Info", ui::Icon::Information);
        return;
    }
    continued_ = true;
    LockForRun(false);
    engine_.Continue(std::get<Profile>(profile), context().facts.maxOutput);
}

void RunControl::Stop() {
    engine_.Stop();
}

void RunControl::Tick() {
    engine_.Tick();
}

void RunControl::Abandon() {
    if (engine_.running()) {
        window().KillTimer(kGraphTimer);
        engine_.Abandon();
    }
}

void RunControl::ShowStepLamp(int row, StepLamp lamp) {
    context().host.ShowStepLamp(row, lamp);
}

void RunControl::ShowCyclesLeft(std::int32_t cycles) {
    SetText(id::CyclesLeft, std::to_string(cycles));
}

void RunControl::ShowMessage(const RunMessage& message) {
    // Shown once the running handler has returned; the run goes on under
    // the box.
    context().host.Defer([this, message] { Message(message.text, message.caption, message.icon); });
}

void RunControl::RunEnded(RunOutcome outcome, bool noResponse) {
    window().KillTimer(kGraphTimer);
    Disable(id::Stop);
    Enable({id::CloseWindow, id::Start, id::Open, id::ClearAll, id::ClearRampline, id::Download,
            id::Password, id::Unlock});
    Disable(id::Save);
    Enable(id::Continue, outcome == RunTerminated);
    if (state().editingUnlocked) {
        EnableEditing(true, continued_);
    }
    if (noResponse) {
        // The watchdog closes the window once the run's messages were read.
        context().host.Defer([this] { state().noResponseSeen = true; });
    }
}

}  // namespace haldra::profiles
