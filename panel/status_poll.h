// The status poll: reads the unit's status word, shows it on the indicator
// lamps and decides which controls the operator may use.
#pragma once

#include "panel/panel_part.h"

namespace haldra::panel {

// Bits of the status word.
namespace status {
inline constexpr int Alarm = 1;
inline constexpr int LampOn = 2;
inline constexpr int ShutterOpen = 4;
inline constexpr int HomingError = 8;
inline constexpr int LampWarm = 16;
inline constexpr int Calibrated = 64;
inline constexpr int ExposureFault = 128;
}  // namespace status

class StatusPoll : public PanelPart {
  public:
    StatusPoll(ControlPanel& panel, PanelContext& context) : PanelPart(panel, context) {}

    // False when the unit did not answer (or a read it started failed).
    bool PollStatus();

  private:
    enum class LampState { Off, Warming, Ready };

    void ShowIndicators(int word, LampState lamp);
    bool ApplyCalibrated(LampState lamp);
    void ApplyUncalibrated(LampState lamp);
    void ApplyLampButtons(LampState lamp);
    bool ApplyShutterButtons(int word);
    void ShowErrorOnce(const char* text);
};

}  // namespace haldra::panel
