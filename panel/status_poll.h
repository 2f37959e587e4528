// The status poll: reads the unit's status word, shows it on the indicator
// lamps and decides which controls the operator may use.
#pragma once

#include "panel/worker_base.h"

namespace haldra::panel {

class StatusPoll : public WorkerBase {
  public:
    StatusPoll(ControlPanel& panel, PanelContext& context) : WorkerBase(panel, context) {}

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
