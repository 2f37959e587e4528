// The profile file reader fed any bytes: it must refuse or accept without
// crashing, what it accepts must keep to the table's limits, and an accepted
// profile written out again must read back as the same profile. What it
// reads then goes through the profile value's checks as Open does: a value
// they let through fits every field it is sent or stored in, and reads
// back the same from what the table's cells show.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "fuzz/check.h"
#include "profiles/profile.h"
#include "profiles/profile_text.h"

namespace haldra::fuzz {
namespace {

bool SameSteps(const profiles::ProfileFile& a, const profiles::ProfileFile& b) {
    if (a.steps.size() != b.steps.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.steps.size(); ++i) {
        // "%f" keeps six decimals: a value read back differs by at most
        // half of the last one, relative to its size.
        const auto near = [](float x, float y) {
            return std::fabs(x - y) <= 1e-6f + std::fabs(x) * 1e-6f;
        };
        if (!near(a.steps[i].exposure, b.steps[i].exposure) ||
            !near(a.steps[i].dwell, b.steps[i].dwell) ||
            !near(a.steps[i].intensity, b.steps[i].intensity)) {
            return false;
        }
    }
    return true;
}

// Open's checks, for the file's own mode and for each other one.
void CheckValue(const profiles::ProfileFile& file, std::string_view text) {
    using namespace profiles;
    std::vector<ProfileStepNumbers> steps;
    for (const ProfileFileStep& step : file.steps) {
        steps.push_back({step.exposure, step.dwell, step.intensity});
    }
    for (const IntensityMode mode : {IntensityLevel, IntensityPower, IntensityIrradiance}) {
        const auto checked = ProfileFromNumbers(mode, steps, file.cycleCount, 12.5);
        const auto* value = std::get_if<Profile>(&checked);
        if (value == nullptr) {
            Require(!std::get<ProfileError>(checked).message.empty(),
                    [&] { return "value refused without a reason: " + Quoted(text); });
            continue;
        }
        std::vector<ProfileStepTexts> shown;
        for (const ProfileStep& step : value->steps) {
            Require(step.exposureTenths >= field::kMinExposureTenths &&
                        step.exposureTenths <= field::kMaxExposureTenths &&
                        step.dwellTenths >= field::kMinDwellTenths &&
                        step.dwellTenths <= field::kMaxDwellTenths &&
                        field::IntensityAllowed(mode, step.intensity, 12.5),
                    [&] { return "a value outside its field accepted: " + Quoted(text); });
            shown.push_back({field::FormatSeconds(step.exposureTenths),
                             field::FormatSeconds(step.dwellTenths),
                             field::FormatIntensity(mode, step.intensity)});
        }
        const auto fromCells = ProfileFromTexts(mode, shown, std::to_string(value->cycles), 12.5);
        const auto* again = std::get_if<Profile>(&fromCells);
        Require(again != nullptr && *again == *value,
                [&] { return "a value does not read back from its cells: " + Quoted(text); });
    }
}

}  // namespace
}  // namespace haldra::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace haldra;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = profiles::ParseProfileFile(text);
    const auto* profile = std::get_if<profiles::ProfileFile>(&parsed);
    if (profile == nullptr) {
        fuzz::Require(!std::get<profiles::ProfileFileError>(parsed).message.empty(),
                      [&] { return "refused without a reason: " + fuzz::Quoted(text); });
        return 0;
    }
    fuzz::Require(profile->steps.size() <= 10,
                  [&] { return "more than ten steps accepted: " + fuzz::Quoted(text); });
    for (const auto& step : profile->steps) {
        fuzz::Require(
            std::isfinite(step.exposure) && std::isfinite(step.dwell) &&
                std::isfinite(step.intensity),
            [&] { return "a number that is not finite accepted: " + fuzz::Quoted(text); });
    }
    const std::string written = profiles::FormatProfileFile(*profile);
    const auto again = profiles::ParseProfileFile(written);
    const auto* reread = std::get_if<profiles::ProfileFile>(&again);
    fuzz::Require(reread != nullptr && reread->intensityMode == profile->intensityMode &&
                      fuzz::SameSteps(*profile, *reread),
                  [&] {
                      return "profile read from " + fuzz::Quoted(text) +
                             " does not read back from what it writes: " + fuzz::Quoted(written);
                  });
    fuzz::CheckValue(*profile, text);
    return 0;
}
