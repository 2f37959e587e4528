#include "profiles/unit_download.h"

#include "link/commands.h"
#include "link/number_text.h"
#include "profiles/rampline_logic.h"

namespace haldra::profiles {

namespace {

constexpr std::int64_t kWordMax = 0xFFFF;
constexpr std::int64_t kByteMax = 0xFF;

struct Field {
    const char* name;
    const char* unit;
    int perUnit;
    std::int64_t max;
};

}  // namespace

std::variant<std::vector<link::StepRecord>, std::string> UnitDownload::BuildStepRecords() const {
    std::vector<link::StepRecord> records;
    const RamplineState& s = state();
    for (int row = 0; row < s.stepCount; ++row) {
        const int step = row + 1;
        // The whole units a cell holds, or why they do not fit the field.
        std::string refusal;
        const auto units = [&](const std::string& text, double value,
                               const Field& field) -> std::int64_t {
            const auto whole = link::WholeUnits(value, field.perUnit);
            if (refusal.empty() && (!whole || *whole < 0 || *whole > field.max)) {
                refusal = "Step " + std::to_string(step) + ": the " + field.name + " \"" + text +
                          "\" does not fit a step record (0 to " +
                          link::FormatFixed(static_cast<double>(field.max) / field.perUnit,
                                            field.perUnit == 100  ? 2
                                            : field.perUnit == 10 ? 1
                                                                  : 0) +
                          field.unit + "). Nothing was sent.";
            }
            return whole.value_or(0);
        };
        const auto number = [&](int cell, const char* what) -> std::optional<double> {
            const std::string text = Text(cell);
            const auto value = link::ScanNumber(text);
            if (!value && refusal.empty()) {
                refusal = "Step " + std::to_string(step) + ": the " + what + " \"" + text +
                          "\" is not a number. Nothing was sent.";
            }
            return value;
        };
        link::StepRecord record;
        record.index = static_cast<std::uint8_t>(row);
        const std::string exposureText = Text(id::Exposure(row));
        const std::string dwellText = Text(id::Dwell(row));
        const std::string intensityText = Text(id::Intensity(row));
        const auto exposure = number(id::Exposure(row), "exposure time");
        const auto dwell = number(id::Dwell(row), "dwell time");
        const auto intensity = number(id::Intensity(row), "intensity");
        if (!refusal.empty()) {
            return refusal;
        }
        record.exposureTenths = static_cast<std::uint16_t>(
            units(exposureText, *exposure, {"exposure time", " s", 10, kWordMax}));
        record.dwellTenths = static_cast<std::uint16_t>(
            units(dwellText, *dwell, {"dwell time", " s", 10, kWordMax}));
        switch (s.intensityMode) {
            case IntensityLevel:
                record.levelPercent = static_cast<std::uint8_t>(
                    units(intensityText, *intensity, {"level", " %", 1, kByteMax}));
                break;
            case IntensityIrradiance:
                record.intensityHundredths = static_cast<std::uint16_t>(
                    units(intensityText, *intensity, {"irradiance", " W/cm²", 100, kWordMax}));
                break;
            case IntensityPower: {
                const double area = main().spotArea;
                // Without a light guide diameter the power itself goes, in watts.
                record.intensityHundredths = static_cast<std::uint16_t>(
                    area == 0 ? units(intensityText, *intensity, {"power", " W", 1, kWordMax})
                              : units(intensityText, *intensity / area,
                                      {"irradiance of the power", " W/cm²", 100, kWordMax}));
                break;
            }
        }
        if (!refusal.empty()) {
            return refusal;
        }
        records.push_back(record);
    }
    return records;
}

std::optional<std::string> UnitDownload::UnlockCommand() {
    const int code = context().unitUnlockCode;
    auto command = link::cmd::Unlock(code);
    if (!command) {
        Message("The unit unlock code in the settings (" + std::to_string(code) +
                    ") is not a four-digit code from 0000 to 9999. Nothing was sent.",
                "Error", ui::Icon::Error);
    }
    return command;
}

bool UnitDownload::HandleDownloadReply(link::ExchangeStatus reply) {
    switch (reply) {
        case link::StatusInvalid:
            Message("Value is outside allowable range!", "Warning", ui::Icon::Warning);
            break;
        case link::StatusErr:
            Message("Functionality available in Haldra-Pro only!", "Error", ui::Icon::Error);
            break;
        case link::StatusNeedCal:
            Message("Please calibrate the unit!", "Warning", ui::Icon::Warning);
            break;
        case link::StatusNoResponse:
            return false;
        default:
            break;
    }
    return true;
}

void UnitDownload::DownloadProfile() {
    // A value too large for its field would go out as its low bits: refuse
    // the profile before the unit hears anything.
    const auto built = BuildStepRecords();
    if (const auto* refusal = std::get_if<std::string>(&built)) {
        Message(*refusal, "Error", ui::Icon::Error);
        return;
    }
    const auto& records = std::get<std::vector<link::StepRecord>>(built);
    const auto unlock = UnlockCommand();
    if (!unlock) {
        return;
    }
    RamplineState& s = state();
    bool ok = true;
    switch (Send(*unlock)) {
        case link::StatusReceived:
            break;
        case link::StatusInvalid:
            Message("Rampline password is incorrect!", "Error", ui::Icon::Error);
            return;
        case link::StatusErr:
            Message("Functionality available in Haldra-Pro only!", "Error", ui::Icon::Error);
            return;
        case link::StatusNeedCal:
            Message("Please calibrate the unit!", "Error", ui::Icon::Error);
            return;
        case link::StatusNoResponse:
            ok = false;
            break;
        default:
            return;
    }
    if (ok) {
        if (!s.cycleValid) {
            Message("Please enter the step cycle time", "Warning", ui::Icon::Warning);
            return;
        }
        const auto announced = Send(link::cmd::AnnounceProfile(s.stepCount));
        ok = HandleDownloadReply(announced);
        logic().table.RecountSteps();
        if (announced == link::StatusReceived) {
            for (int index = 0; index < s.stepCount && index < static_cast<int>(records.size());
                 ++index) {
                const auto reply =
                    Send(link::EncodeStepRecord(records[static_cast<std::size_t>(index)]));
                if (!HandleDownloadReply(reply)) {
                    ok = false;
                }
            }
        }
        if (ok) {
            Message("Rampline download has been completed.", "Info", ui::Icon::Information);
            return;
        }
    }
    Message("No response from the unit.", "Error", ui::Icon::Error);
    s.noResponseSeen = true;
}

bool UnitDownload::ClearProfileOnUnit() {
    const auto unlock = UnlockCommand();
    if (!unlock) {
        return true;
    }
    switch (Send(*unlock)) {
        case link::StatusReceived:
            break;
        case link::StatusInvalid:
            Message("Rampline password is incorrect!", "Error", ui::Icon::Error);
            return true;
        case link::StatusErr:
            Message("Received Err from the unit", "Error", ui::Icon::Error);
            return true;
        case link::StatusNeedCal:
            Message("Please calibrate the unit!", "Error", ui::Icon::Error);
            return true;
        case link::StatusNoResponse:
            return false;
        default:
            return true;
    }
    switch (Send(link::cmd::kClearProfile)) {
        case link::StatusErr:
            Message("Command is wrong.", "Error", ui::Icon::Error);
            return true;
        case link::StatusInvalid:
            Message("Value is outside allowable range!", "Warning", ui::Icon::Warning);
            return true;
        case link::StatusNeedCal:
            Message("Please calibrate the unit!", "Error", ui::Icon::Error);
            return true;
        case link::StatusNoResponse:
            return false;
        default:
            return true;
    }
}

void UnitDownload::OnClearRampline() {
    if (ClearProfileOnUnit()) {
        Message("Rampline has been removed from the unit", "Info", ui::Icon::Information);
        return;
    }
    Message("Error happened when remove Rampline from the unit", "Info", ui::Icon::Information);
    state().noResponseSeen = true;
}

}  // namespace haldra::profiles
