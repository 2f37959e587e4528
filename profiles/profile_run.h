// Running the profile from the PC: every step sets the intensity and the
// exposure time, starts the exposure with "RUN", follows the shutter by
// polling the status and waits out the dwell; Stop and Continue. The run
// keeps the window alive by handling one window message per pass of its
// waits, so it never spins: the graph timer brings a message every 20 ms.
#pragma once

#include "profiles/rampline_part.h"

namespace haldra::profiles {

class ProfileRun : public RamplinePart {
  public:
    ProfileRun(RamplineLogic& logic, RamplineContext& context) : RamplinePart(logic, context) {}

    void Start();
    void Stop();
    void Continue();

    // False only after an unanswered exchange.
    bool RunProfile();
    bool SetStepIntensity();
    bool SetStepExposureTime();
    bool RunStepPhases();
    bool PollRunStatus();

  private:
    // One window message; once the window has ended, the run winds down
    // without waiting for anything.
    void Pump();
    // Handles messages until seconds have passed or Stop is pressed.
    void WaitWhilePumping(double seconds);
    void SetStepLed(int row, int colour, int mode);
    void EnableEditing(bool enable, bool withStepNumbers);
};

}  // namespace haldra::profiles
