// "Save" to and "Open" from a profile text file.
#pragma once

#include "profiles/rampline_part.h"

namespace haldra::profiles {

class ProfileOpenSave : public RamplinePart {
  public:
    ProfileOpenSave(RamplineLogic& logic, RamplineContext& context)
        : RamplinePart(logic, context) {}

    // The file part of SaveProfile, after the settings are written.
    void SaveProfileFile();
    // "Open": reads a file of the window's intensity mode into the table
    // and the settings store.
    void OpenProfileFile();

  private:
    bool ModeMatches(int fileMode);
};

}  // namespace haldra::profiles
