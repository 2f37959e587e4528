// "Download" writes the profile into the unit as step records; "Clear
// Rampline" removes the unit's profile.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "link/step_record.h"
#include "profiles/rampline_part.h"

namespace haldra::profiles {

class UnitDownload : public RamplinePart {
  public:
    UnitDownload(RamplineLogic& logic, RamplineContext& context) : RamplinePart(logic, context) {}

    void DownloadProfile();
    // False only when an exchange went unanswered.
    bool ClearProfileOnUnit();
    void OnClearRampline();

    // The records of rows 0 to stepCount - 1, or the reason one of them
    // cannot be sent (a value that does not fit its field).
    std::variant<std::vector<link::StepRecord>, std::string> BuildStepRecords() const;

  private:
    // "PWD" with the configured code, or nothing (and a message) when the
    // setting is not a four-digit code: other digits must not be sent.
    std::optional<std::string> UnlockCommand();
    // The messages of a refused "SCD" or "SCS"; false when it went unanswered.
    bool HandleDownloadReply(link::ExchangeStatus reply);
};

}  // namespace haldra::profiles
