// Everything the Rampline window remembers while it is open about its
// table. One instance per opening; the run keeps its own state.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "profiles/profile.h"
#include "profiles/rampline_ids.h"

namespace haldra::profiles {

enum CellState : std::uint8_t { CellNormal = 0, CellEditing = 1, CellInvalid = 2 };

enum Column { ExposureColumn = 0, DwellColumn = 1, IntensityColumn = 2 };

// The accepted values of one row, by column; nothing where the cell holds
// no accepted value.
using RowValues = std::array<std::optional<std::int32_t>, 3>;

// Where the run stands, as far as the window's controls care.
enum class RunStage : std::uint8_t {
    Idle,       // no run yet, or the last one completed or failed
    Started,    // running from "Start"
    Continued,  // running from "Continue"
    Stopped,    // ended by "Stop": "Continue" resumes it
};

struct RamplineState {
    int stepCount = 0;
    std::array<bool, kMaxSteps> rowComplete{};
    std::array<RowValues, kMaxSteps> values{};
    std::map<int, CellState> cellState;  // by control ID; absent means CellNormal
    std::optional<std::int32_t> cycles;  // the accepted cycle count
    bool editingUnlocked = false;
    // What the table's checks offer once no run holds them back: rows whose
    // value cells take typing (the profile's rows and the next free one),
    // "Save" for a consistent unsaved table, "Start" for one that can run.
    // The window's control rule turns them into enabled states.
    std::array<bool, kMaxSteps> rowOpen{};
    bool saveReady = false;
    bool startReady = false;
    RunStage runStage = RunStage::Idle;
    int storedIntensityMode = 0;
    IntensityMode intensityMode = IntensityLevel;
    std::uint8_t firmwareVersion = 0;
    bool noResponseSeen = false;
    // A run ended for want of an answer: its exposure was cut off.
    bool runCutOff = false;
    bool settingsOnly = false;
    bool damagedPasswordTold = false;
    // The file the table was last opened from or saved to, and what it
    // held: a run of that profile is recorded as coming from it.
    std::string profileFile;
    std::optional<Profile> profileInFile;

    bool RunInProgress() const {
        return runStage == RunStage::Started || runStage == RunStage::Continued;
    }
    bool Holds(int row, Column column) const {
        return values[static_cast<std::size_t>(row)][column].has_value();
    }
    CellState StateOf(int control) const {
        const auto found = cellState.find(control);
        return found == cellState.end() ? CellNormal : found->second;
    }
};

}  // namespace haldra::profiles
