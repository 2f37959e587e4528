// Numeric IDs of the Rampline window's controls, its timers and results.
#pragma once

#include "profiles/profile.h"

namespace haldra::profiles {

namespace id {
// Row r of the table: step number, exposure, dwell and intensity cells.
inline constexpr int FirstStepNumber = 1089;
// Value cells run from here to LastValueCell, 30 IDs at three per row, so ten rows in all. They
// interleave by row rather than by column.
inline constexpr int FirstValueCell = 1099;
inline constexpr int LastValueCell = 1128;
inline constexpr int FirstStepLed = 1143;
inline constexpr int LevelRadio = 1087;
inline constexpr int IrradianceRadio = 1088;
inline constexpr int PowerRadio = 1153;
// CycleCount comes right after LastValueCell. The window's Enter handler walks FirstValueCell
// through CycleCount as one range, so this adjacency must be kept.
inline constexpr int CycleCount = 1129;
inline constexpr int CyclesLeft = 1130;
inline constexpr int Password = 1085;
inline constexpr int Unlock = 1086;
inline constexpr int SaveProfileHidden = 1131;
inline constexpr int ClearAll = 1132;
inline constexpr int Open = 1133;
inline constexpr int Save = 1134;
inline constexpr int Download = 1135;
inline constexpr int ClearRampline = 1136;
inline constexpr int RunHidden = 1137;
inline constexpr int Start = 1138;
inline constexpr int Continue = 1139;
inline constexpr int Stop = 1140;
inline constexpr int CancelHidden = 1141;
inline constexpr int CloseWindow = 1142;
inline constexpr int Graph = 1154;
inline constexpr int TableGroup = 1167;
inline constexpr int RunGroup = 1168;

constexpr int StepNumber(int row) {
    return FirstStepNumber + row;
}
constexpr int Exposure(int row) {
    // Row 2, for example, gives exposure 1099 + 6 = 1105, dwell 1106 and intensity 1107. Row 9
    // ends at 1128, which is LastValueCell.
    return FirstValueCell + 3 * row;
}
constexpr int Dwell(int row) {
    return FirstValueCell + 3 * row + 1;
}
constexpr int Intensity(int row) {
    return FirstValueCell + 3 * row + 2;
}
constexpr int StepLed(int row) {
    return FirstStepLed + row;
}
constexpr bool IsValueCell(int control) {
    // True for every exposure, dwell and intensity cell of every row. False for step numbers and
    // the cycle fields.
    return control >= FirstValueCell && control <= LastValueCell;
}
}  // namespace id

// Timer IDs sit in the same message map as control IDs but are matched with the Timer
// notification. Timer 3 ticks the run every 20 ms, and timer 4 checks the watchdog every 500 ms.
inline constexpr int kGraphTimer = 3;
inline constexpr int kGraphIntervalMs = 20;
inline constexpr int kWatchdogTimer = 4;
inline constexpr int kWatchdogIntervalMs = 500;

// The modal result of a window the watchdog closed.
inline constexpr int kClosedByWatchdog = 5;

}  // namespace haldra::profiles
