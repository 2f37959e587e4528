// Iris level (whole percent) and exposure time (tenths of a second on the
// line, seconds with one decimal on screen): read, set and step.
#pragma once

#include "panel/setpoints.h"
#include "panel/worker_base.h"

namespace haldra::panel {

inline constexpr int kIrisMin = 1;
inline constexpr int kIrisMax = 100;
inline constexpr int kExposureMinTenths = 2;
inline constexpr int kExposureMaxTenths = 9999;
inline constexpr const char* kIrisRangeMessage = "Value is outside allowable range! (1% - 100%)";
inline constexpr const char* kExposureRangeMessage =
    "Value is outside allowable range! (0.2s - 999.9s)";

class IrisExposure : public WorkerBase {
  public:
    IrisExposure(PanelContext& context, Setpoints& setpoints)
        : WorkerBase(context), setpoints_(setpoints) {}

    // Each sets what the operator typed; nothing when the field held no
    // number, which is refused like a value out of range.
    bool SetIrisLevel(std::optional<std::int32_t> level);
    bool ReadIrisLevel();
    bool ReadExposureTime();
    bool SetExposureTime(std::optional<std::int32_t> tenths);
    // ownButton is the Up or Down button that queued the step.
    bool StepIrisLevel(int ownButton);
    bool StepExposureTime(int ownButton);

    // Click handlers of the Up and Down buttons: check, then queue.
    void OnIrisStep(int button);
    void OnExposureStep(int button);

  private:
    void RefuseIris(bool showMessage);

    Setpoints& setpoints_;
};

}  // namespace haldra::panel
