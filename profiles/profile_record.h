// What the Rampline window puts on record beyond the run itself: where a
// run's profile came from, downloads and clears on the unit, and whether
// the station's record lets anything start now. The journal's recorder
// keeps it; this folder needs to know no more of the journal than this.
#pragma once

#include <string>

#include "profiles/profile.h"
#include "profiles/run_engine.h"

namespace haldra::profiles {

class ProfileRecord : public RunRecord {
  public:
    // The next run's profile came from this file ("" when from the table).
    virtual void NextRunFrom(const std::string& fileName) = 0;
    virtual void ProfileDownloaded(const Profile& profile) = 0;
    virtual void ProfileCleared() = 0;
    // Why nothing may start now, in words for the operator; empty when
    // anything may.
    virtual std::string StartRefusal() const = 0;
};

}  // namespace haldra::profiles
