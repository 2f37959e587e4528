// Lamp, shutter and the timed exposure with its countdown; lamp hours,
// lamp type, hours until calibration; clearing alarm and calibration. The
// lowest part: it needs nothing but the common ground.
#pragma once

#include <optional>
#include <string>

#include "panel/worker_base.h"

namespace haldra::panel {

class LampShutter : public WorkerBase {
  public:
    explicit LampShutter(PanelContext& context) : WorkerBase(context) {}

    bool OpenShutter();
    bool CloseShutter();
    bool LampOn();
    bool LampOff();
    bool ReadLampHours();
    bool ReadCalibrationHours();
    bool ReadLampType();
    bool ClearAlarm();
    bool ClearCalibration();

    // Timer 2: follows the clock, not the number of ticks.
    void CountdownTick();
    // The connection ended: stop following the exposure.
    void AbandonCountdown();
    // The program ends: a timed exposure in progress is cut short with one
    // "CLS" before the port closes. A shutter opened by hand stays open.
    void CloseShutterBeforeExit();
    // Takes the exposure controls away again while a timed exposure runs;
    // for workers that give their buttons back.
    void KeepExposureLocked();

  private:
    // The unit runs an exposure by the values it has, not by those the
    // window shows. Tells, one paragraph per field, each field the exposure
    // runs by (the exposure time only when timed) that shows anything but
    // the unit's value: typed and not sent, or refused. Empty when none.
    std::string UnsentExposureValues(bool timed) const;
    // The field as the operator knows it, and a typed value as its Set
    // would send it, with its unit; nothing for a text that is no value.
    std::string FieldName(int field) const;
    std::optional<std::string> TypedValue(int field, const std::string& text) const;
    // What the exposure about to start was set to, for the journal.
    unit::ExposureSettings ExposureSettingsNow() const;
    void StartCountdown();
    void StopCountdown();
    void GiveBackIntensityControls();
};

}  // namespace haldra::panel
