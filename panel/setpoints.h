// The output set point, as power in W or irradiance in W/cm², with the
// maximum output, the light guide, the intensity reading and the dose; and
// the captions and menu items that change with the mode.
#pragma once

#include <optional>
#include <string>

#include "panel/lamp_shutter.h"
#include "panel/worker_base.h"

namespace haldra::panel {

class Setpoints : public WorkerBase {
  public:
    Setpoints(PanelContext& context, LampShutter& lamp) : WorkerBase(context), lamp_(lamp) {}

    bool ReadMaxOutput();
    bool ReadLightGuide();
    bool ReadPowerSetpoint();
    bool ReadIrradianceSetpoint();
    bool ReadIntensity();
    bool SendPowerSetpoint(float value);
    bool SendIrradianceSetpoint(float value);
    // Each sets what the operator typed; nothing when the field held no
    // number, which is refused like a value out of range.
    bool SetPowerSetpoint(std::optional<float> value);
    bool SetIrradianceSetpoint(std::optional<float> value);
    bool UseIrradianceSetpoint();
    bool UsePowerSetpoint();
    // Exposure time × set point into the dose field; no exchange.
    void UpdateDose();

    void ApplyPowerLabels();
    void ApplyIrradianceLabels();
    // The label set of the current mode.
    void ApplyLabels();

    // Click handlers.
    void OnGetSetpoint();
    void OnSetSetpoint();
    void OnStep(int button);

  private:
    bool SendSetpoint(float value, bool power);
    bool SetSetpoint(std::optional<float> value, bool power);
    bool UseMode(SetpointMode mode);

    LampShutter& lamp_;
};

}  // namespace haldra::panel
