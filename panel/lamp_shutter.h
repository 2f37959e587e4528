// Lamp, shutter and the timed exposure with its countdown; lamp hours,
// lamp type, hours until calibration; clearing alarm and calibration.
#pragma once

#include "panel/worker_base.h"

namespace haldra::panel {

class LampShutter : public WorkerBase {
  public:
    LampShutter(ControlPanel& panel, PanelContext& context) : WorkerBase(panel, context) {}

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
    // What the exposure about to start was set to, for the journal.
    unit::ExposureSettings ExposureSettingsNow() const;
    void StartCountdown();
    void StopCountdown();
    void GiveBackIntensityControls();
};

}  // namespace haldra::panel
