#include "profiles/profile_table.h"

#include <cmath>

#include "link/number_text.h"
#include "profiles/rampline_logic.h"

namespace haldra::profiles {

namespace {

constexpr const char* kSection = "Table";
constexpr int kMaxCycles = 65535;

constexpr ui::Rgb kWhite{255, 255, 255};
constexpr ui::Rgb kBlack{0, 0, 0};
constexpr ui::Rgb kYellow{255, 255, 0};
constexpr ui::Rgb kRed{255, 0, 0};

enum Column { ExposureColumn = 1, DwellColumn = 2, IntensityColumn = 3 };

std::string StepKey(const char* prefix, int step) {
    return prefix + std::to_string(step);
}

// A readable, finite number; an unreadable text or inf/nan is out of range.
std::optional<double> FiniteNumber(const std::string& text) {
    const auto value = link::ScanNumber(text);
    if (!value || !std::isfinite(*value)) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

void ProfileTable::SetCellState(int field, CellState cellState) {
    state().cellState[field] = cellState;
    switch (cellState) {
        case CellNormal:
            window().SetItemColours(field, kWhite, kBlack);
            break;
        case CellEditing:
            window().SetItemColours(field, kYellow, kBlack);
            break;
        case CellInvalid:
            window().SetItemColours(field, kRed, kWhite);
            break;
    }
}

void ProfileTable::OnTextChanged(int field) {
    if (window().ItemHasFocus(field)) {
        SetCellState(field, CellEditing);
    }
}

void ProfileTable::SetAllStepLedsGrey() {
    for (int row = 0; row < kMaxSteps; ++row) {
        context().host.SetStepLed(id::StepLed(row), led::Red, led::Grey);
    }
}

void ProfileTable::EnableValueCells(int rows, bool enable) {
    for (int row = 0; row < rows && row < kMaxSteps; ++row) {
        Enable({id::Exposure(row), id::Dwell(row), id::Intensity(row)}, enable);
    }
}

void ProfileTable::SetUpIntensityMode() {
    const bool power = main().IsPower();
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
    if (!main().unitCalibrated) {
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
    if (s.storedIntensityMode == s.intensityMode) {
        LoadTable();
    }
    SetText(id::CyclesLeft, "");
    Enable(id::Start, !Text(id::Exposure(0)).empty());
    Disable({id::Continue, id::Stop});
    Enable(id::CloseWindow);
    Disable(id::CycleCount);
    SetAllStepLedsGrey();
}

void ProfileTable::ClearTable() {
    RamplineState& s = state();
    s.exposureValid = s.dwellValid = s.intensityValid = 0;
    s.cycleValid = false;
    s.stepCount = 0;
    Disable(id::Save);
    for (int row = 0; row < kMaxSteps; ++row) {
        s.rowComplete[static_cast<std::size_t>(row)] = false;
        SetText(id::StepNumber(row), "");
        for (const int cell : {id::Exposure(row), id::Dwell(row), id::Intensity(row)}) {
            SetText(cell, "");
            // An unlocked first row stays open for typing.
            if (!(s.editingUnlocked && row == 0)) {
                Disable(cell);
                SetCellState(cell, CellNormal);
            }
        }
    }
    SetText(id::StepNumber(0), "1");
    SetText(id::CycleCount, "");
    s.storedCycleText.clear();
    SetText(id::CyclesLeft, "");
    for (const int field : {id::Password, id::CycleCount, id::CyclesLeft}) {
        SetCellState(field, CellNormal);
    }
}

void ProfileTable::LoadTable() {
    RamplineState& s = state();
    ui::Settings& settings = context().settings;
    s.storedIntensityMode = settings.GetProfileInt(kSection, "Intensity Mode", 0);
    // "Line" is written as 0 to 10; a larger value from elsewhere is bounded
    // by the grid.
    const int lines = std::min(settings.GetProfileInt(kSection, "Line", -1), kMaxSteps);
    s.stepCount = std::max(lines, 0);
    s.exposureValid = s.dwellValid = s.intensityValid = 0;
    if (lines < 1) {
        SetText(id::StepNumber(0), "1");
        SetText(id::CycleCount, "");
        s.storedCycleText.clear();
        SetText(id::CyclesLeft, "");
        s.cycleValid = false;
        s.rowComplete.fill(false);
        return;
    }
    s.storedCycleText = settings.GetProfileString(kSection, "Cycle", "0");
    SetText(id::CycleCount, s.storedCycleText);
    SetText(id::CyclesLeft, settings.GetProfileString(kSection, "TimeLeft", "0"));
    s.cycleValid = true;
    for (int row = 0; row < lines; ++row) {
        const int step = row + 1;
        s.rowComplete[static_cast<std::size_t>(row)] = true;
        s.exposureValid |= RamplineState::Bit(row);
        s.dwellValid |= RamplineState::Bit(row);
        s.intensityValid |= RamplineState::Bit(row);
        SetText(id::StepNumber(row), std::to_string(step));
        Enable(id::StepNumber(row));
        if (s.editingUnlocked) {
            Enable({id::Exposure(row), id::Dwell(row), id::Intensity(row)});
        }
        const std::pair<int, const char*> cells[] = {{id::Exposure(row), "Exp_time"},
                                                     {id::Dwell(row), "DWell_time"},
                                                     {id::Intensity(row), "Intensity"}};
        for (const auto& [cell, prefix] : cells) {
            const std::string text =
                settings.GetProfileString(kSection, StepKey(prefix, step), "0");
            SetText(cell, text);
            if (text.empty()) {
                SetCellState(cell, CellInvalid);
            }
        }
    }
    if (lines < kMaxSteps) {
        SetText(id::StepNumber(lines), std::to_string(lines + 1));
        Enable(id::StepNumber(lines));
        if (s.editingUnlocked) {
            Enable({id::Exposure(lines), id::Dwell(lines), id::Intensity(lines)});
        }
    }
}

void ProfileTable::SaveProfile() {
    RamplineState& s = state();
    if (!s.cycleValid) {
        Message("Please enter the step cycle time", "info", ui::Icon::Information);
        return;
    }
    RecountSteps();
    ui::Settings& settings = context().settings;
    settings.WriteProfileInt(kSection, "Line", s.stepCount);
    s.storedCycleText = Text(id::CycleCount);
    settings.WriteProfileString(kSection, "Cycle", s.storedCycleText);
    settings.WriteProfileString(kSection, "TimeLeft", Text(id::CyclesLeft));
    settings.WriteProfileInt(kSection, "Intensity Mode", s.intensityMode);
    for (int step = 1; step <= s.stepCount; ++step) {
        const int row = step - 1;
        settings.WriteProfileString(kSection, StepKey("Exp_time", step), Text(id::Exposure(row)));
        settings.WriteProfileString(kSection, StepKey("DWell_time", step), Text(id::Dwell(row)));
        settings.WriteProfileString(kSection, StepKey("Intensity", step), Text(id::Intensity(row)));
    }
    settings.Sync();
    ClearTable();
    LoadTable();
    SetText(id::CyclesLeft, "");
    Enable(id::Start);
    Disable({id::Continue, id::Stop});
    Enable(id::CloseWindow);
    if (!s.settingsOnly) {
        logic().files.SaveProfileFile();
    }
    s.settingsOnly = false;
    SetAllStepLedsGrey();
    logic().graph.InitGraph();
}

void ProfileTable::OnClearAll() {
    ClearTable();
    state().cycleValid = true;
    state().settingsOnly = true;
    SaveProfile();
    state().cycleValid = false;
    Disable(id::Start);
}

void ProfileTable::RecountSteps() {
    RamplineState& s = state();
    const int before = s.stepCount;
    for (int row = 0; row < before; ++row) {
        if (Text(id::Exposure(row)).empty()) {
            s.stepCount = row;
            break;
        }
    }
    if (s.stepCount != before || s.stepCount == 0) {
        Disable(id::Save);
    }
    for (int row = s.stepCount; row < kMaxSteps; ++row) {
        if (!Text(id::Exposure(row)).empty()) {
            Disable(id::Save);
        }
    }
}

void ProfileTable::SetBit(int row, int column) {
    RowSet& set = column == ExposureColumn ? state().exposureValid
                  : column == DwellColumn  ? state().dwellValid
                                           : state().intensityValid;
    set |= RamplineState::Bit(row);
}

void ProfileTable::ClearBit(int row, int column) {
    RowSet& set = column == ExposureColumn ? state().exposureValid
                  : column == DwellColumn  ? state().dwellValid
                                           : state().intensityValid;
    set = static_cast<RowSet>(set & ~RamplineState::Bit(row));
}

void ProfileTable::ValidateCell(int cell, bool enter) {
    RamplineState& s = state();
    const int row = (cell - id::FirstValueCell) / 3;
    const int column = (cell - id::FirstValueCell) % 3 + 1;
    const std::string text = Text(cell);
    bool accepted = true;
    if (text.empty()) {
        s.rowComplete[static_cast<std::size_t>(row)] = false;
        SetCellState(cell, CellNormal);
        ClearBit(row, column);
    } else {
        const std::optional<double> value = FiniteNumber(text);
        const double v = value.value_or(-1.0);
        const double maxOutput = main().maxOutput;
        std::string shown;
        if (column == ExposureColumn) {
            accepted = value && v >= 0.5 && v <= 999.9;
            shown = accepted ? link::FormatFixed(v, 1) : "0.5~999.9";
        } else if (column == DwellColumn) {
            accepted = value && v >= 0.5;
            shown = accepted ? link::FormatFixed(v, 1) : "0.5~";
        } else if (s.intensityMode == IntensityLevel) {
            const auto level = link::ScanInteger(text);
            accepted = level && *level >= 1 && *level <= 100;
            shown = accepted ? text : "1~100(%)";
        } else if (s.intensityMode == IntensityPower) {
            accepted = value && v >= 0.25 && v <= maxOutput + 0.001;
            shown = accepted ? link::FormatFixed(v, 2) : "0.25~" + link::FormatFixed(maxOutput, 2);
        } else {
            accepted = value && v >= 0.5 && v <= maxOutput + 0.001;
            shown = accepted ? link::FormatFixed(v, 1) : "0.5~" + link::FormatFixed(maxOutput, 2);
        }
        // The text first: writing it counts as typing while the cell has
        // the focus, and the state below must be the last word.
        SetText(cell, shown);
        SetCellState(cell, accepted ? CellNormal : CellInvalid);
        if (accepted) {
            SetBit(row, column);
        } else {
            ClearBit(row, column);
        }
    }
    if (accepted && enter) {
        window().SetFocusTo(cell + 1);
    }

    // The row chain: a row counts once its three cells hold accepted values
    // and every row above it counts.
    const RowSet bit = RamplineState::Bit(row);
    const bool allThree =
        (s.exposureValid & bit) && (s.dwellValid & bit) && (s.intensityValid & bit);
    const bool previousComplete = row == 0 || s.rowComplete[static_cast<std::size_t>(row - 1)];
    if (allThree && previousComplete) {
        s.rowComplete[static_cast<std::size_t>(row)] = true;
        if (row <= kMaxSteps - 2) {
            SetText(id::StepNumber(row + 1), std::to_string(row + 2));
            Enable({id::Exposure(row + 1), id::Dwell(row + 1), id::Intensity(row + 1)});
        }
    } else {
        s.rowComplete[static_cast<std::size_t>(row)] = false;
        if (!allThree) {
            Disable(id::Save);
        }
    }
    s.stepCount = LeadingCompleteRows();
    if (s.stepCount > 0) {
        bool straggler = false;
        for (int later = s.stepCount; later < kMaxSteps; ++later) {
            const RowSet laterBit = RamplineState::Bit(later);
            if ((s.exposureValid & laterBit) || (s.dwellValid & laterBit) ||
                (s.intensityValid & laterBit) || s.rowComplete[static_cast<std::size_t>(later)]) {
                straggler = true;
            }
        }
        if (straggler) {
            Disable(id::Save);
        } else {
            if (s.stepCount < kMaxSteps - 1) {
                SetText(id::StepNumber(s.stepCount), std::to_string(s.stepCount + 1));
                Enable({id::Exposure(s.stepCount), id::Dwell(s.stepCount),
                        id::Intensity(s.stepCount)});
            }
            for (int later = s.stepCount + 1; later < kMaxSteps; ++later) {
                SetText(id::StepNumber(later), "");
                Disable({id::Exposure(later), id::Dwell(later), id::Intensity(later)});
            }
            Enable(id::Save);
        }
    }
    if (AnyInvalidCell()) {
        Disable(id::Save);
    }
    if (!IsEnabled(id::Save)) {
        Disable(id::Start);
    }
}

int ProfileTable::LeadingCompleteRows() const {
    int rows = 0;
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
    if (s.runBusy) {
        SetText(id::CycleCount, s.storedCycleText);
        return;
    }
    const std::string text = Text(id::CycleCount);
    const auto cycles = link::ScanInteger(text);
    if (cycles && *cycles >= 1 && *cycles <= kMaxCycles) {
        SetCellState(id::CycleCount, CellNormal);
        s.cycleValid = true;
        s.storedCycleText = text;
        Enable(id::Save);
        if (enter) {
            window().SetFocusTo(id::CycleCount + 1);
        }
    } else {
        SetText(id::CycleCount, "1~65535");
        s.cycleValid = false;
        SetCellState(id::CycleCount, CellInvalid);
    }
    RecountSteps();
}

void ProfileTable::UnlockEditing() {
    const auto typed = link::ScanInteger(Text(id::Password));
    if (!typed || !context().tablePasswordMatches(*typed)) {
        Message("Password Incorrect", "Info", ui::Icon::Information);
        return;
    }
    state().editingUnlocked = true;
    for (int row = 0; row <= std::min(state().stepCount, kMaxSteps - 1); ++row) {
        Enable({id::StepNumber(row), id::Exposure(row), id::Dwell(row), id::Intensity(row)});
    }
    Enable({id::CycleCount, id::CyclesLeft});
}

bool ProfileTable::CheckTableRunnable() {
    const auto& complete = state().rowComplete;
    bool ok = true;
    if (!complete[0]) {
        Disable(id::Save);
    } else {
        for (int row = 1; row < kMaxSteps; ++row) {
            const bool above = complete[static_cast<std::size_t>(row - 1)];
            const bool here = complete[static_cast<std::size_t>(row)];
            if (above && !here) {
                const int next = row + 1;
                if (next < kMaxSteps &&
                    (!Text(id::Exposure(next)).empty() || !Text(id::Dwell(next)).empty() ||
                     !Text(id::Intensity(next)).empty())) {
                    Disable(id::Save);
                    break;
                }
            } else if (!above && here) {
                Disable(id::Save);
                ok = false;
                break;
            }
        }
    }
    RecountSteps();
    if (AnyInvalidCell()) {
        Disable(id::Save);
        ok = false;
    }
    return ok;
}

}  // namespace haldra::profiles
