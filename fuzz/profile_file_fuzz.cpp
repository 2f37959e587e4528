// The profile file reader fed any bytes: it must refuse or accept without
// crashing, what it accepts must keep to the table's limits, and an accepted
// profile written out again must read back as the same profile.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "fuzz/check.h"
#include "profiles/profile_file.h"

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
        fuzz::Require(std::isfinite(step.exposure) && std::isfinite(step.dwell) &&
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
    return 0;
}
