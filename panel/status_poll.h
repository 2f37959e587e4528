// The status poll: reads the unit's status word and decides which controls
// the operator may use. The indicator lamps show every word the session
// reads, whoever asked for it.
#pragma once

#include <QMetaObject>

#include "panel/lamp_shutter.h"
#include "panel/setpoints.h"
#include "panel/worker_base.h"
#include "unit/unit_status.h"

namespace haldra::panel {

class StatusPoll : public WorkerBase {
  public:
    StatusPoll(PanelContext& context, LampShutter& lamp, Setpoints& setpoints);
    ~StatusPoll();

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
    QMetaObject::Connection shownStatus_;
};

}  // namespace haldra::panel
