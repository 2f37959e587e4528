// "Open" from a profile text file. Writing the file is part of the
// table's Save, which writes the settings store and the file in one go;
// Open shows the file's profile in the table and saves it to the settings
// store alone.
#pragma once

#include "profiles/profile_table.h"
#include "profiles/rampline_part.h"

namespace haldra::profiles {

class ProfileOpenSave : public RamplinePart {
  public:
    ProfileOpenSave(RamplineContext& context, ProfileTable& table)
        : RamplinePart(context), table_(table) {}

    // "Open": reads a file of the window's intensity mode into the table
    // and the settings store.
    void OpenProfileFile();

  private:
    bool ModeMatches(int fileMode);

    ProfileTable& table_;
};

}  // namespace haldra::profiles
