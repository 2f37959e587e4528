/*
 * Keeps the profile table's cells, the accepted values held in the shared RamplineState and the
 * settings section "Table" in step with each other. Typing goes through ValidateCell and
 * ValidateCycleCount, which parse the text into state().values, mark the cell normal or invalid,
 * and rebuild the chain of complete rows that sets stepCount, saveReady and startReady. LoadTable
 * reads the store through ProfileFromTexts and ShowProfile. SaveProfile writes the store back with
 * WriteProfile, reloads it, and may then write a text file through FormatProfileFile and
 * QSaveFile. RunnableProfile checks the chain before a run, and edits made during a run are turned
 * back to the stored values.
 */
#include "profiles/profile_table.h"

#include <QFile>
#include <QSaveFile>
#include <cmath>
#include <filesystem>

#include "link/number_text.h"
#include "platform/ui/edit_state.h"
#include "profiles/profile_text.h"

namespace haldra::profiles {

namespace {

constexpr const char* kSection = "Table";

// Store keys count steps from 1, so StepKey("Exp_time", 3) gives "Exp_time3".
std::string StepKey(const char* prefix, int step) {
    return prefix + std::to_string(step);
}

// WriteProfile indexes this array by Column, and LoadTable takes entries 0, 1 and 2 as exposure,
// dwell and intensity, so the order must match the Column values.
const char* const kStepKeys[] = {"Exp_time", "DWell_time", "Intensity"};

// Cells run three per row from FirstValueCell, so row 2, column 1 is FirstValueCell + 7.
// ValidateCell reverses this with / 3 and % 3.
int CellOf(int row, Column column) {
    return id::FirstValueCell + 3 * row + column;
}

}  // namespace

void ProfileTable::SetCellState(int field, CellState cellState) {
    // The state is stored before the colour is shown, so AnyInvalidCell and StateOf read what the
    // operator sees.
    state().cellState[field] = cellState;
    ui::ShowEditState(window(), field, static_cast<ui::EditState>(cellState));
}

void ProfileTable::OnTextChanged(int field) {
    // Text that code writes into a cell without the focus does not turn it to the editing colour,
    // and nothing does while a run holds the table.
    if (!state().RunInProgress() && window().ItemHasFocus(field)) {
        SetCellState(field, CellEditing);
    }
}

void ProfileTable::SetAllStepLedsGrey() {
    for (int row = 0; row < kMaxSteps; ++row) {
        context().host.ShowStepLamp(row, StepLamp::Off);
    }
}

void ProfileTable::OpenRows(int first, int end, bool open) {
    // first is raised to 0 and end is capped at kMaxSteps, so OpenRows(0, stepCount + 1) stops at
    // the last row even when every row is a step.
    for (int row = std::max(first, 0); row < end && row < kMaxSteps; ++row) {
        state().rowOpen[static_cast<std::size_t>(row)] = open;
    }
}

void ProfileTable::SetUpIntensityMode() {
    // The mode comes from the unit facts, not from the store. The stored table is shown only when
    // its own mode matches.
    const bool power = facts().power;
    window().ShowItem(id::PowerRadio, power);
    window().ShowItem(id::IrradianceRadio, !power);
    RamplineState& s = state();
    const auto choose = [&](int selected) {
        for (const int radio : {id::LevelRadio, id::PowerRadio, id::IrradianceRadio}) {
            window().CheckItem(radio, radio == selected);
        }
    };
    // The buttons only show the mode; none that could change it is both
    // visible and enabled.
    if (!facts().calibrated) {
        s.intensityMode = IntensityLevel;
        choose(id::LevelRadio);
        Enable(id::LevelRadio);
        Disable({id::PowerRadio, id::IrradianceRadio});
    } else {
        s.intensityMode = power ? IntensityPower : IntensityIrradiance;
        choose(power ? id::PowerRadio : id::IrradianceRadio);
        Enable({id::PowerRadio, id::IrradianceRadio});
        Disable(id::LevelRadio);
    }
    ClearTable();
    // A table stored under another mode stays hidden and the cells stay empty, because its values
    // would be read in the wrong unit.
    if (s.storedIntensityMode == s.intensityMode) {
        LoadTable();
    }
    SetText(id::CyclesLeft, "");
    // Start is offered only when the loaded table has a first exposure.
    s.startReady = !Text(id::Exposure(0)).empty();
    s.runStage = RunStage::Idle;
    ShowUsableControls();
    SetAllStepLedsGrey();
}

void ProfileTable::ClearTable() {
    RamplineState& s = state();
    s.values = {};
    s.cycles.reset();
    s.stepCount = 0;
    // Saving needs a fresh pass through the cell checks.
    s.saveReady = false;
    // The first row stays open for typing.
    OpenRows(0, 1, true);
    OpenRows(1, kMaxSteps, false);
    for (int row = 0; row < kMaxSteps; ++row) {
        s.rowComplete[static_cast<std::size_t>(row)] = false;
        SetText(id::StepNumber(row), "");
        for (const int cell : {id::Exposure(row), id::Dwell(row), id::Intensity(row)}) {
            SetText(cell, "");
            // An unlocked first row keeps its colours.
            if (!(s.editingUnlocked && row == 0)) {
                SetCellState(cell, CellNormal);
            }
        }
    }
    // The first row is numbered so that it reads as the open row.
    SetText(id::StepNumber(0), "1");
    SetText(id::CycleCount, "");
    SetText(id::CyclesLeft, "");
    for (const int field : {id::Password, id::CycleCount, id::CyclesLeft}) {
        SetCellState(field, CellNormal);
    }
    ShowUsableControls();
}

std::string ProfileTable::FormatValue(int row, Column column) const {
    const auto& value = state().values[static_cast<std::size_t>(row)][column];
    // A cell with no accepted value shows as empty.
    if (!value) {
        return {};
    }
    return column == IntensityColumn ? field::FormatIntensity(state().intensityMode, *value)
                                     : field::FormatSeconds(*value);
}

void ProfileTable::ShowProfile(const Profile& profile) {
    ClearTable();
    RamplineState& s = state();
    s.stepCount = static_cast<int>(profile.steps.size());
    s.cycles = profile.cycles;
    SetText(id::CycleCount, std::to_string(profile.cycles));
    for (int row = 0; row < kMaxSteps; ++row) {
        const auto r = static_cast<std::size_t>(row);
        if (row < s.stepCount) {
            const ProfileStep& step = profile.steps[r];
            s.values[r] = {step.exposureTenths, step.dwellTenths, step.intensity};
        } else {
            s.values[r] = {};
        }
        s.rowComplete[r] = row < s.stepCount;
        // Rows up to and including stepCount are numbered, so the next free row gets a number too.
        // With 3 steps, rows 0 to 3 show 1 to 4 and are opened below.
        SetText(id::StepNumber(row), row <= s.stepCount ? std::to_string(row + 1) : "");
        for (const Column column : {ExposureColumn, DwellColumn, IntensityColumn}) {
            SetText(CellOf(row, column), FormatValue(row, column));
            SetCellState(CellOf(row, column), CellNormal);
        }
    }
    // The profile's rows and the next free one.
    OpenRows(0, s.stepCount + 1, true);
    ShowUsableControls();
}

void ProfileTable::LoadTable() {
    RamplineState& s = state();
    ui::Settings& settings = context().settings;
    // This is refreshed on every load, including an empty one, and SetUpIntensityMode compares the
    // current mode against it.
    s.storedIntensityMode = settings.GetProfileInt(kSection, "Intensity Mode", 0);
    // A missing key reads as -1, which gives the same empty table as a cleared profile.
    const int lines = settings.GetProfileInt(kSection, "Line", -1);
    if (lines < 1) {
        // "Clear All" stores an empty profile.
        ClearTable();
        return;
    }
    std::vector<ProfileStepTexts> texts;
    // At most kMaxSteps + 1 steps are read, and a missing key reads as "0". The count is left for
    // ProfileFromTexts to check.
    for (int step = 1; step <= std::min(lines, kMaxSteps + 1); ++step) {
        texts.push_back({settings.GetProfileString(kSection, StepKey(kStepKeys[0], step), "0"),
                         settings.GetProfileString(kSection, StepKey(kStepKeys[1], step), "0"),
                         settings.GetProfileString(kSection, StepKey(kStepKeys[2], step), "0")});
    }
    const auto profile =
        ProfileFromTexts(s.intensityMode, texts, settings.GetProfileString(kSection, "Cycle", "0"),
                         facts().maxOutput);
    if (const auto* error = std::get_if<ProfileError>(&profile)) {
        // Shown empty; the stored profile stays as it is until a save.
        ClearTable();
        Message("The stored Rampline profile cannot be shown. " + error->message, "Error",
                ui::Icon::Error);
        return;
    }
    ShowProfile(std::get<Profile>(profile));
    // This comes after ShowProfile, because its ClearTable empties CyclesLeft.
    SetText(id::CyclesLeft, settings.GetProfileString(kSection, "TimeLeft", "0"));
}

void ProfileTable::WriteProfile(int steps, const std::string& cycles) {
    ui::Settings& settings = context().settings;
    settings.WriteProfileInt(kSection, "Line", steps);
    settings.WriteProfileString(kSection, "Cycle", cycles);
    settings.WriteProfileString(kSection, "TimeLeft", Text(id::CyclesLeft));
    settings.WriteProfileInt(kSection, "Intensity Mode", state().intensityMode);
    // Only the first steps rows are written. Keys left from a longer earlier profile stay in the
    // store, but LoadTable never reads past "Line".
    for (int step = 1; step <= steps; ++step) {
        for (const Column column : {ExposureColumn, DwellColumn, IntensityColumn}) {
            settings.WriteProfileString(kSection, StepKey(kStepKeys[column], step),
                                        FormatValue(step - 1, column));
        }
    }
    settings.Sync();
}

void ProfileTable::SaveProfile() {
    RamplineState& s = state();
    if (s.RunInProgress()) {
        return;
    }
    if (!s.cycles) {
        Message("Please enter the step cycle time", "info", ui::Icon::Information);
        return;
    }
    // This cuts stepCount at the first row whose exposure is empty, so only the leading rows are
    // stored.
    RecountSteps();
    WriteProfile(s.stepCount, std::to_string(*s.cycles));
    // The reload makes the cells show exactly what the store now holds. If the store cannot be
    // parsed, it clears the table and reports the error.
    LoadTable();
    SetText(id::CyclesLeft, "");
    // A stopped run is not continued over the saved table.
    s.startReady = true;
    s.runStage = RunStage::Idle;
    ShowUsableControls();
    // settingsOnly covers a single save and is reset afterwards.
    if (!s.settingsOnly) {
        SaveProfileFile();
    }
    s.settingsOnly = false;
    SetAllStepLedsGrey();
    graph_.Init(s.intensityMode);
}

void ProfileTable::SaveProfileFile() {
    std::optional<std::string> chosen = context().host.AskSaveFileName();
    if (!chosen) {
        return;
    }
    std::string path = *chosen;
    // The extension is added only when the chosen name has none: "run1" becomes "run1.txt", while
    // "run1.dat" is kept.
    if (!std::filesystem::path(path).has_extension()) {
        path += ".txt";
    }
    const Profile value = TableProfile();
    ProfileFile profile;
    profile.intensityMode = value.mode;
    profile.cycleCount = static_cast<float>(value.cycles);
    for (const ProfileStep& step : value.steps) {
        profile.steps.push_back(
            {static_cast<float>(step.exposureTenths / 10.0),
             static_cast<float>(step.dwellTenths / 10.0),
             static_cast<float>(field::IntensityValue(value.mode, step.intensity))});
    }
    const std::string text = FormatProfileFile(profile);

    // Written beside the old file and renamed over it: a failed or cut-off
    // save leaves the old file whole.
    QSaveFile file(QFile::decodeName(QByteArray::fromStdString(path)));
    // Unbuffered, so that a write cut short (a full disk) shows in the count
    // written; a buffered flush can lose that and still commit.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        Message("The write file was not opened", "Error", ui::Icon::Error);
        return;
    }
    const QByteArray bytes = QByteArray::fromStdString(text);
    const qint64 count = file.write(bytes);
    const bool written = count == bytes.size();
    // A short write sets no error; cancelling replaces the reason, so it is
    // taken first.
    QString reason =
        count < 0 ? file.errorString()
                  : QStringLiteral("only %1 of %2 bytes were written").arg(count).arg(bytes.size());
    bool saved = false;
    // Commit is attempted only after a complete write, and its error string replaces the
    // short-write reason.
    if (written) {
        saved = file.commit();
        reason = file.errorString();
    } else {
        file.cancelWriting();
    }
    // The remembered file and its profile change only after a committed save, so a failed save
    // keeps the last good file on record.
    if (saved) {
        state().profileFile = path;
        state().profileInFile = value;
    }
    if (!saved) {
        Message("The profile could not be written to " + path + ": " + reason.toStdString() +
                    ". The file was left as it was.",
                "Error", ui::Icon::Error);
    }
}

void ProfileTable::OnClearAll() {
    if (state().RunInProgress()) {
        return;
    }
    if (Message("Clear the table and the stored profile?", "Action", ui::Icon::Warning,
                ui::Buttons::YesNo) != ui::IdYes) {
        return;
    }
    ClearTable();
    // An empty profile ("Line" 0) is stored, so the LoadTable that follows finds no lines and
    // clears the table. The mode and the CyclesLeft text are still written.
    WriteProfile(0, "");
    LoadTable();
    SetText(id::CyclesLeft, "");
    // Nothing is left to start.
    state().startReady = false;
    state().runStage = RunStage::Idle;
    ShowUsableControls();
    state().settingsOnly = false;
    SetAllStepLedsGrey();
    graph_.Init(state().intensityMode);
}

void ProfileTable::RecountSteps() {
    RamplineState& s = state();
    const int before = s.stepCount;
    // This only shortens stepCount, never lengthens it. With stepCount 4 and an empty exposure in
    // row 2, the count becomes 2.
    for (int row = 0; row < before; ++row) {
        if (Text(id::Exposure(row)).empty()) {
            s.stepCount = row;
            break;
        }
    }
    // saveReady is only ever cleared here, never set.
    if (s.stepCount != before || s.stepCount == 0) {
        s.saveReady = false;
    }
    // An exposure typed at or after the counted steps blocks saving.
    for (int row = s.stepCount; row < kMaxSteps; ++row) {
        if (!Text(id::Exposure(row)).empty()) {
            s.saveReady = false;
        }
    }
    ShowUsableControls();
}

void ProfileTable::ValidateCell(int cell, bool enter) {
    RamplineState& s = state();
    // The row and column are recovered from the cell id, which is the reverse of CellOf.
    const int row = (cell - id::FirstValueCell) / 3;
    const auto column = static_cast<Column>((cell - id::FirstValueCell) % 3);
    auto& value = s.values[static_cast<std::size_t>(row)][column];
    if (s.RunInProgress()) {
        // The run holds the table: the cell shows its value again.
        if (s.StateOf(cell) != CellInvalid) {
            SetText(cell, FormatValue(row, column));
        }
        return;
    }
    const std::string text = Text(cell);
    bool accepted = true;
    if (text.empty()) {
        s.rowComplete[static_cast<std::size_t>(row)] = false;
        SetCellState(cell, CellNormal);
        value.reset();
    } else {
        const double maxOutput = facts().maxOutput;
        std::string hint;
        switch (column) {
            case ExposureColumn:
                value = field::ParseExposure(text);
                hint = field::kExposureHint;
                break;
            case DwellColumn:
                value = field::ParseDwell(text);
                hint = field::kDwellHint;
                break;
            case IntensityColumn:
                value = field::ParseIntensity(s.intensityMode, text, maxOutput);
                hint = field::IntensityHint(s.intensityMode, maxOutput);
                break;
        }
        // Each parser returns nothing for text it refuses, and the hint then replaces the text.
        accepted = value.has_value();
        // The text first: writing it counts as typing while the cell has
        // the focus, and the state below must be the last word.
        SetText(cell, accepted ? FormatValue(row, column) : hint);
        SetCellState(cell, accepted ? CellNormal : CellInvalid);
    }
    if (accepted && enter) {
        // Enter moves on to the next id, which is the next cell along the row.
        window().SetFocusTo(cell + 1);
    }

    // The row chain: a row counts once its three cells hold accepted values
    // and every row above it counts.
    const bool allThree =
        s.Holds(row, ExposureColumn) && s.Holds(row, DwellColumn) && s.Holds(row, IntensityColumn);
    const bool previousComplete = row == 0 || s.rowComplete[static_cast<std::size_t>(row - 1)];
    if (allThree && previousComplete) {
        s.rowComplete[static_cast<std::size_t>(row)] = true;
        // The next row is opened only when one exists.
        if (row <= kMaxSteps - 2) {
            SetText(id::StepNumber(row + 1), std::to_string(row + 2));
            OpenRows(row + 1, row + 2, true);
        }
    } else {
        s.rowComplete[static_cast<std::size_t>(row)] = false;
        if (!allThree) {
            s.saveReady = false;
        }
    }
    // A complete row after a gap does not count as a step.
    s.stepCount = LeadingCompleteRows();
    if (s.stepCount > 0) {
        // Any value or complete flag beyond the counted rows blocks saving. With rows 0 and 1
        // complete and an exposure in row 3, stepCount is 2 and saveReady is cleared.
        bool straggler = false;
        for (int later = s.stepCount; later < kMaxSteps; ++later) {
            straggler = straggler || s.Holds(later, ExposureColumn) ||
                        s.Holds(later, DwellColumn) || s.Holds(later, IntensityColumn) ||
                        s.rowComplete[static_cast<std::size_t>(later)];
        }
        if (straggler) {
            s.saveReady = false;
        } else {
            if (s.stepCount < kMaxSteps - 1) {
                SetText(id::StepNumber(s.stepCount), std::to_string(s.stepCount + 1));
                OpenRows(s.stepCount, s.stepCount + 1, true);
            }
            for (int later = s.stepCount + 1; later < kMaxSteps; ++later) {
                SetText(id::StepNumber(later), "");
            }
            // Rows past the next free one are closed so that no gap can be typed into.
            OpenRows(s.stepCount + 1, kMaxSteps, false);
            s.saveReady = true;
        }
    }
    if (AnyInvalidCell()) {
        s.saveReady = false;
    }
    // startReady cannot outlast saveReady.
    if (!s.saveReady) {
        s.startReady = false;
    }
    ShowUsableControls();
}

int ProfileTable::LeadingCompleteRows() const {
    int rows = 0;
    // Counting stops at the first incomplete row.
    while (rows < kMaxSteps && state().rowComplete[static_cast<std::size_t>(rows)]) {
        ++rows;
    }
    return rows;
}

bool ProfileTable::AnyInvalidCell() const {
    for (int cell = id::FirstValueCell; cell <= id::LastValueCell; ++cell) {
        if (state().StateOf(cell) == CellInvalid) {
            return true;
        }
    }
    return false;
}

void ProfileTable::ValidateCycleCount(bool enter) {
    RamplineState& s = state();
    if (s.RunInProgress()) {
        SetText(id::CycleCount, s.cycles ? std::to_string(*s.cycles) : "");
        return;
    }
    // A refused count leaves cycles empty, and SaveProfile and RunnableProfile then turn the table
    // down.
    s.cycles = field::ParseCycles(Text(id::CycleCount));
    if (s.cycles) {
        SetText(id::CycleCount, std::to_string(*s.cycles));
        SetCellState(id::CycleCount, CellNormal);
        // RecountSteps below can still clear this for a changed, empty or trailing row.
        s.saveReady = true;
        if (enter) {
            window().SetFocusTo(id::CycleCount + 1);
        }
    } else {
        SetText(id::CycleCount, field::kCyclesHint);
        SetCellState(id::CycleCount, CellInvalid);
    }
    RecountSteps();
}

void ProfileTable::UnlockEditing() {
    if (state().RunInProgress()) {
        return;
    }
    // Text that is not a number counts as a mismatch.
    const auto typed = link::ScanInteger(Text(id::Password));
    const auto check =
        typed ? context().checkTablePassword(*typed) : secrets::PasswordCheck::Mismatch;
    // Only the first attempt on a damaged entry explains why; later attempts get "Password
    // Incorrect".
    if (check == secrets::PasswordCheck::Damaged && !state().damagedPasswordTold) {
        // Told once why no password opens the table; refused all the same.
        state().damagedPasswordTold = true;
        Message(context().damagedPasswordText, "Error", ui::Icon::Error);
        return;
    }
    if (check != secrets::PasswordCheck::Match) {
        Message("Password Incorrect", "Info", ui::Icon::Information);
        // Retyping starts afresh: what was wrong is not kept to be added to.
        SetText(id::Password, "");
        window().SetFocusTo(id::Password);
        return;
    }
    state().editingUnlocked = true;
    // The profile's rows and the next free one.
    OpenRows(0, state().stepCount + 1, true);
    ShowUsableControls();
    // On to the table the password opened.
    window().SetFocusTo(id::Exposure(0));
}

bool ProfileTable::CheckTableRunnable() {
    RamplineState& s = state();
    const auto& complete = s.rowComplete;
    bool ok = true;
    // The chain walk: a complete row below an incomplete one makes the table unrunnable. An
    // incomplete row after a complete one only blocks saving, and only when the row after it holds
    // text.
    if (!complete[0]) {
        s.saveReady = false;
    } else {
        for (int row = 1; row < kMaxSteps; ++row) {
            const bool above = complete[static_cast<std::size_t>(row - 1)];
            const bool here = complete[static_cast<std::size_t>(row)];
            if (above && !here) {
                const int next = row + 1;
                if (next < kMaxSteps &&
                    (!Text(id::Exposure(next)).empty() || !Text(id::Dwell(next)).empty() ||
                     !Text(id::Intensity(next)).empty())) {
                    s.saveReady = false;
                    break;
                }
            } else if (!above && here) {
                s.saveReady = false;
                ok = false;
                break;
            }
        }
    }
    RecountSteps();
    if (AnyInvalidCell()) {
        s.saveReady = false;
        ok = false;
    }
    ShowUsableControls();
    return ok;
}

Profile ProfileTable::TableProfile() const {
    const RamplineState& s = state();
    Profile profile;
    profile.mode = s.intensityMode;
    profile.cycles = s.cycles.value_or(0);
    // Only the counted rows are taken. A missing value becomes 0, and a missing cycle count
    // becomes 0.
    for (int row = 0; row < s.stepCount; ++row) {
        const RowValues& v = s.values[static_cast<std::size_t>(row)];
        profile.steps.push_back({v[ExposureColumn].value_or(0), v[DwellColumn].value_or(0),
                                 v[IntensityColumn].value_or(0)});
    }
    return profile;
}

std::variant<Profile, std::string> ProfileTable::RunnableProfile() {
    // The checks run in order: chain and red cells, then step count, then cycles.
    if (!CheckTableRunnable()) {
        return std::string(
            "The table cannot run: a red cell holds no accepted value, or a step follows an "
            "incomplete one. Correct the table and save it.");
    }
    const RamplineState& s = state();
    if (s.stepCount == 0) {
        return std::string("The table has no complete step to run.");
    }
    if (!s.cycles) {
        return std::string("The cycle count must be 1 to 65535 to run the profile.");
    }
    return TableProfile();
}

}  // namespace haldra::profiles
