// Everything the Rampline window remembers while it is open: the table's
// checks, the run and the graph. One instance per opening.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "profiles/rampline_ids.h"

namespace haldra::profiles {

enum CellState : std::uint8_t { CellNormal = 0, CellEditing = 1, CellInvalid = 2 };

enum RunOutcome : std::uint8_t { RunCompleted = 0, RunFailed = 1, RunTerminated = 2 };

// A set of rows, bit r for row r.
using RowSet = std::uint16_t;

struct RamplineState {
    // Table
    int stepCount = 0;
    std::array<bool, kMaxSteps> rowComplete{};
    RowSet exposureValid = 0;
    RowSet dwellValid = 0;
    RowSet intensityValid = 0;
    std::map<int, CellState> cellState;  // by control ID; absent means CellNormal
    bool cycleValid = false;
    std::string storedCycleText;
    bool editingUnlocked = false;
    int storedIntensityMode = 0;
    IntensityMode intensityMode = IntensityLevel;
    std::uint8_t firmwareVersion = 0;
    bool noResponseSeen = false;
    bool settingsOnly = false;
    bool runBusy = false;

    // Run
    std::int32_t cyclesLeft = 0;
    std::int32_t savedCycles = 0;
    RunOutcome runOutcome = RunCompleted;
    int stepIndex = 0;
    int currentStep = 0;
    int startStep = 1;
    bool resumePending = false;
    bool stopRequested = false;
    bool stoppedInExposure = false;
    bool stoppedInDwell = false;
    std::string stepExposureText;
    std::string stepDwellText;
    std::string stepIntensityText;
    std::int32_t exposureTenths = 0;
    std::int32_t dwellTenths = 0;
    bool intensityAccepted = false;
    bool exposureTimeAccepted = false;
    bool runAccepted = false;
    bool shutterOpen = false;
    bool shutterSeenOpen = false;
    double phaseStart = 0;     // seconds on the monotonic clock
    double phaseElapsed = 0;   // seconds
    bool windowEnded = false;  // the window closed under a running loop

    // Graph
    double xMax = 10;
    double yMax = 50;
    float plotIntensity = 0;
    double lastPlotTime = 0;
    double graphTimeOffset = 0;
    bool exposurePhase = false;

    static RowSet Bit(int row) { return static_cast<RowSet>(1u << row); }
    CellState StateOf(int control) const {
        const auto found = cellState.find(control);
        return found == cellState.end() ? CellNormal : found->second;
    }
};

}  // namespace haldra::profiles
