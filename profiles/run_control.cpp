/*
 * Carries out the window's Start, Continue and Stop on top of a run engine, which it builds over
 * the context's unit and the graph drawing. Start and Continue take the table's runnable profile,
 * mark the unit as running a profile and hand the profile to the engine. Began then arms the graph
 * timer, whose Tick drives the engine one pass at a time. The engine reports back through the
 * observer overrides: lamps and cycles go to the window, and messages are deferred. RunEnded and
 * Abandon undo what Began set.
 */
#include "profiles/run_control.h"

namespace haldra::profiles {

namespace {
// From this firmware version on, Start clears the unit's stored profile before running.
constexpr int kFirmwareWithStoredProfiles = 20;
}  // namespace

RunControl::RunControl(RamplineContext& context, RunGraphDrawing& graph, ProfileTable& table,
                       UnitDownload& download)
    : RamplinePart(context),
      table_(table),
      download_(download),
      unit_(context.unit),
      engine_(unit_, *this, graph, context.clock) {}

void RunControl::Began(RunStage stage) {
    // The engine declines profiles with no steps or fewer than one cycle, so the running flag set
    // just before is taken back.
    if (!engine_.running()) {
        context().unit.ProfileRunning(false);
        return;
    }
    state().runStage = stage;
    window().SetTimer(kGraphTimer, kGraphIntervalMs);
    ShowUsableControls();
}

void RunControl::Start() {
    if (engine_.running() || state().RunInProgress() || JournalRefusesStart()) {
        return;
    }
    const auto profile = table_.RunnableProfile();
    // RunnableProfile gives either the profile or the sentence saying why the table cannot run.
    if (const auto* why = std::get_if<std::string>(&profile)) {
        Message(*why, "Info", ui::Icon::Information);
        return;
    }
    if (state().firmwareVersion >= kFirmwareWithStoredProfiles && !download_.ClearProfileOnUnit()) {
        Message("Error happened when remove Rampline from the unit", "Info", ui::Icon::Information);
        // RunEnded sets this same flag when the unit stops answering.
        state().noResponseSeen = true;
        return;
    }
    table_.SetAllStepLedsGrey();
    const Profile& value = std::get<Profile>(profile);
    SetText(id::CyclesLeft, std::to_string(value.cycles));
    if (ProfileRecord* record = context().record) {
        // The file is named only while the table still equals the profile loaded from it;
        // otherwise the record gets "".
        record->NextRunFrom(state().profileInFile == value ? state().profileFile : std::string());
    }
    context().unit.ProfileRunning(true);
    engine_.Start(value, context().facts.maxOutput);
    Began(RunStage::Started);
}

void RunControl::Continue() {
    // Only a run that Stop ended, and that no save or clear of the table
    // has put aside since.
    if (engine_.running() || state().runStage != RunStage::Stopped || !engine_.canContinue() ||
        JournalRefusesStart()) {
        return;
    }
    const auto profile = table_.RunnableProfile();
    if (const auto* why = std::get_if<std::string>(&profile)) {
        Message(*why, "Info", ui::Icon::Information);
        return;
    }
    context().unit.ProfileRunning(true);
    // The engine resumes with the lesser of its saved cycles and this profile's cycles.
    engine_.Continue(std::get<Profile>(profile), context().facts.maxOutput);
    Began(RunStage::Continued);
}

void RunControl::Stop() {
    // The engine ends the cycle itself and reports through RunEnded, which handles the timer and
    // controls.
    engine_.Stop();
}

void RunControl::Tick() {
    engine_.Tick();
}

void RunControl::Abandon() {
    if (engine_.running()) {
        // Abandon brings no RunEnded, so the timer, flag and stage are reset here.
        window().KillTimer(kGraphTimer);
        engine_.Abandon();
        context().unit.ProfileRunning(false);
        state().runStage = RunStage::Idle;
        ShowUsableControls();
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
    context().unit.ProfileRunning(false);
    RamplineState& s = state();
    // Only a terminated run leaves Stopped, the one stage Continue accepts.
    s.runStage = outcome == RunTerminated ? RunStage::Stopped : RunStage::Idle;
    // The table can run again; it is saved again once it changes.
    s.saveReady = false;
    s.startReady = true;
    ShowUsableControls();
    if (noResponse) {
        s.runCutOff = true;
        // The watchdog closes the window once the run's messages were read.
        context().host.Defer([this] { state().noResponseSeen = true; });
    }
}

}  // namespace haldra::profiles
