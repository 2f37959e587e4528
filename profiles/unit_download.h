// "Download" writes the profile into the unit as step records; "Clear
// Rampline" removes the unit's profile.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "link/step_record.h"
#include "profiles/profile_table.h"
#include "profiles/rampline_part.h"
#include "unit/unit.h"

namespace haldra::profiles {

class UnitDownload : public RamplinePart {
  public:
    // The table gives the profile to send and is recounted after a clear.
    UnitDownload(RamplineContext& context, ProfileTable& table)
        : RamplinePart(context), table_(table) {}

    void DownloadProfile();
    // False only when an exchange went unanswered.
    bool ClearProfileOnUnit();
    void OnClearRampline();

    // The records of rows 0 to stepCount - 1, or the reason one of them
    // cannot be sent (a value that does not fit its field).
    std::variant<std::vector<link::StepRecord>, std::string> BuildStepRecords() const;

  private:
    // "PWD" with the configured code. A setting that is not a four-digit
    // code is never sent as other digits: the operator is told instead.
    unit::Ack Unlock(unit::Unit& unit);
    // The messages of a refused "SCD" or "SCS"; false when it went unanswered.
    bool HandleDownloadReply(const unit::Ack& reply);

    ProfileTable& table_;
};

}  // namespace haldra::profiles
