/*
 * Writes the profile table into the unit as step records and removes the unit's profile again.
 * DownloadProfile first builds a record for every table row and refuses the whole profile if any
 * value does not fit its field. It then unlocks the unit with the configured code, announces the
 * step count and, only when the announcement is accepted, stores the records one by one. Refusals
 * become operator messages. An exchange that went unanswered shows "No response" and sets
 * noResponseSeen on the shared state. After a full success the profile record, when there is one,
 * learns what the unit now holds.
 */
#include "profiles/unit_download.h"

#include "link/number_text.h"

namespace haldra::profiles {

namespace {

// The largest value a 16-bit record field can carry.
constexpr std::int64_t kWordMax = 0xFFFF;

}  // namespace

std::variant<std::vector<link::StepRecord>, std::string> UnitDownload::BuildStepRecords() const {
    const Profile profile = table_.TableProfile();
    std::vector<link::StepRecord> records;
    for (std::size_t index = 0; index < profile.steps.size(); ++index) {
        const ProfileStep& step = profile.steps[index];
        link::StepRecord record;
        // Each record carries its row's position in the table, counting from 0.
        record.index = static_cast<std::uint8_t>(index);
        // The profile's fields fit a record's by their ranges.
        record.exposureTenths = static_cast<std::uint16_t>(step.exposureTenths);
        record.dwellTenths = static_cast<std::uint16_t>(step.dwellTenths);
        // In level and irradiance modes the table's integer goes straight into the matching field;
        // only power mode is converted and checked.
        switch (profile.mode) {
            case IntensityLevel:
                record.levelPercent = static_cast<std::uint8_t>(step.intensity);
                break;
            case IntensityIrradiance:
                record.intensityHundredths = static_cast<std::uint16_t>(step.intensity);
                break;
            case IntensityPower: {
                // The unit keeps irradiance; without a light guide diameter
                // the power itself goes, in whole watts.
                const double area = facts().spotArea;
                // Example: a table value of 500 is 5.00 W; over a spot area of 0.2 that is 25
                // W/cm², which WholeUnits takes with factor 100. With an area of 0 the watts
                // themselves go, with factor 1.
                const double watts = step.intensity / 100.0;
                const auto units =
                    area == 0 ? link::WholeUnits(watts, 1) : link::WholeUnits(watts / area, 100);
                // An empty result, a negative value or one above 65535 refuses the whole profile;
                // the step is named counting from 1, and no records are returned.
                if (!units || *units < 0 || *units > kWordMax) {
                    return "Step " + std::to_string(index + 1) + ": the irradiance of the power " +
                           field::FormatIntensity(profile.mode, step.intensity) +
                           " W does not fit a step record (0 to 655.35 W/cm²). Nothing was sent.";
                }
                record.intensityHundredths = static_cast<std::uint16_t>(*units);
                break;
            }
        }
        records.push_back(record);
    }
    return records;
}

unit::Ack UnitDownload::Unlock(unit::Unit& unit) {
    const int code = context().unitUnlockCode;
    auto unlocked = unit.Unlock(code);
    // NotSent means the code was refused before anything went on the line. The message is shown
    // here and the refusal is still returned, so the callers' switches reach their default case
    // with no second message.
    if (unlocked.RefusedWith(unit::Refusal::NotSent)) {
        Message("The unit unlock code in the settings (" + std::to_string(code) +
                    ") is not a four-digit code from 0000 to 9999. Nothing was sent.",
                "Error", ui::Icon::Error);
    }
    return unlocked;
}

bool UnitDownload::HandleDownloadReply(const unit::Ack& reply) {
    // Only NoAnswer makes this false. Every other refusal is shown, or ignored when it is not
    // listed, and counts as answered, so the download goes on with the next step.
    if (reply) {
        return true;
    }
    switch (reply.refusal()) {
        case unit::Refusal::OutOfRange:
            Message("Value is outside allowable range!", "Warning", ui::Icon::Warning);
            break;
        case unit::Refusal::Error:
            Message("Functionality available in Haldra-Pro only!", "Error", ui::Icon::Error);
            break;
        case unit::Refusal::NeedsCalibration:
            Message("Please calibrate the unit!", "Warning", ui::Icon::Warning);
            break;
        case unit::Refusal::NoAnswer:
            return false;
        default:
            break;
    }
    return true;
}

void UnitDownload::DownloadProfile() {
    // Nothing is sent while a run is in progress or when the journal refuses a start.
    if (state().RunInProgress() || JournalRefusesStart()) {
        return;
    }
    // A value too large for its field would go out as its low bits: refuse
    // the profile before the unit hears anything.
    const auto built = BuildStepRecords();
    if (const auto* refusal = std::get_if<std::string>(&built)) {
        Message(*refusal, "Error", ui::Icon::Error);
        return;
    }
    // Reached only when get_if found no string, so the variant holds the records.
    const auto& records = std::get<std::vector<link::StepRecord>>(built);
    unit::Unit& unit = context().unit;
    RamplineState& s = state();
    // Stays true while every exchange has been answered; false leads to the no-response message at
    // the end.
    bool ok = true;
    // A refused unlock ends the download with its own message. Only an unanswered one falls
    // through to the no-response message below.
    if (const auto unlocked = Unlock(unit); !unlocked) {
        switch (unlocked.refusal()) {
            case unit::Refusal::OutOfRange:
                Message("Rampline password is incorrect!", "Error", ui::Icon::Error);
                return;
            case unit::Refusal::Error:
                Message("Functionality available in Haldra-Pro only!", "Error", ui::Icon::Error);
                return;
            case unit::Refusal::NeedsCalibration:
                Message("Please calibrate the unit!", "Error", ui::Icon::Error);
                return;
            case unit::Refusal::NoAnswer:
                ok = false;
                break;
            default:
                return;
        }
    }
    if (ok) {
        // Checked after the unlock, so the unit has already heard the code when the operator is
        // asked for the cycle time.
        if (!s.cycles) {
            Message("Please enter the step cycle time", "Warning", ui::Icon::Warning);
            return;
        }
        const auto announced = unit.AnnounceProfile(s.stepCount);
        ok = HandleDownloadReply(announced);
        // The table is recounted whatever the unit answered.
        table_.RecountSteps();
        if (announced) {
            // The loop stops at the shorter of stepCount and the built records, so a count larger
            // than the table never reads past the vector. A refused step still lets the later ones
            // go; only an unanswered one clears ok.
            for (int index = 0; index < s.stepCount && index < static_cast<int>(records.size());
                 ++index) {
                if (!HandleDownloadReply(
                        unit.StoreStep(records[static_cast<std::size_t>(index)]))) {
                    ok = false;
                }
            }
        }
        if (ok) {
            // The record may be null; the profile is read from the table again as it stands after
            // RecountSteps.
            if (ProfileRecord* record = context().record) {
                record->ProfileDownloaded(table_.TableProfile());
            }
            Message("Rampline download has been completed.", "Info", ui::Icon::Information);
            return;
        }
    }
    // Reached when the unlock, the announcement or any step went unanswered.
    Message("No response from the unit.", "Error", ui::Icon::Error);
    s.noResponseSeen = true;
}

bool UnitDownload::ClearProfileOnUnit() {
    // Returns true for every outcome except silence: refusals are reported here and still count as
    // answered.
    unit::Unit& unit = context().unit;
    if (const auto unlocked = Unlock(unit); !unlocked) {
        switch (unlocked.refusal()) {
            case unit::Refusal::OutOfRange:
                Message("Rampline password is incorrect!", "Error", ui::Icon::Error);
                return true;
            case unit::Refusal::Error:
                Message("Received Err from the unit", "Error", ui::Icon::Error);
                return true;
            case unit::Refusal::NeedsCalibration:
                Message("Please calibrate the unit!", "Error", ui::Icon::Error);
                return true;
            case unit::Refusal::NoAnswer:
                return false;
            default:
                return true;
        }
    }
    const auto cleared = unit.ClearProfile();
    // The profile record is told only when the unit accepted the clear.
    if (cleared) {
        if (ProfileRecord* record = context().record) {
            record->ProfileCleared();
        }
        return true;
    }
    switch (cleared.refusal()) {
        case unit::Refusal::Error:
            Message("Command is wrong.", "Error", ui::Icon::Error);
            return true;
        case unit::Refusal::OutOfRange:
            Message("Value is outside allowable range!", "Warning", ui::Icon::Warning);
            return true;
        case unit::Refusal::NeedsCalibration:
            Message("Please calibrate the unit!", "Error", ui::Icon::Error);
            return true;
        case unit::Refusal::NoAnswer:
            return false;
        default:
            return true;
    }
}

void UnitDownload::OnClearRampline() {
    if (state().RunInProgress()) {
        return;
    }
    // The result only picks the message; an unanswered exchange also sets noResponseSeen.
    if (ClearProfileOnUnit()) {
        Message("Rampline has been removed from the unit", "Info", ui::Icon::Information);
        return;
    }
    Message("Error happened when remove Rampline from the unit", "Info", ui::Icon::Information);
    state().noResponseSeen = true;
}

}  // namespace haldra::profiles
