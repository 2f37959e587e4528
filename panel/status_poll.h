// The status poll: reads the unit's status word, shows it on the indicator
// lamps and decides which controls the operator may use.
#pragma once

#include "panel/lamp_shutter.h"
#include "panel/setpoints.h"
#include "panel/worker_base.h"
#include "unit/unit_status.h"

namespace haldra::panel {

class StatusPoll : public WorkerBase {
  public:
    StatusPoll(PanelContext& context, LampShutter& lamp, Setpoints& setpoints)
        : WorkerBase(context), lamp_(lamp), setpoints_(setpoints) {}

    // False when the unit did not answer (or a read it started failed).
    bool PollStatus();

  private:
    void ShowIndicators(const unit::UnitStatus& status);
    bool ApplyCalibrated(unit::Lamp lamp);
    void ApplyUncalibrated(unit::Lamp lamp);
    void ApplyLampButtons(unit::Lamp lamp);
    bool ApplyShutterButtons(const unit::UnitStatus& status);
    void ShowErrorOnce(const char* text);

    LampShutter& lamp_;
    Setpoints& setpoints_;
};

}  // namespace haldra::panel
