#include "link/step_record.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace haldra::link {

std::string EncodeStepRecord(const StepRecord& record) {
    const auto low = [](unsigned value) { return static_cast<char>(value & 0xFF); };
    const auto high = [](unsigned value) { return static_cast<char>((value >> 8) & 0xFF); };
    return std::string{'S',
                       'C',
                       'S',
                       low(record.index),
                       low(record.exposureTenths),
                       high(record.exposureTenths),
                       low(record.dwellTenths),
                       high(record.dwellTenths),
                       low(record.intensityHundredths),
                       high(record.intensityHundredths),
                       low(record.levelPercent)};
}

std::optional<std::int64_t> WholeUnits(double value, int perUnit) {
    const double scaled = value * perUnit;
    if (!std::isfinite(scaled) || std::fabs(scaled) > 9.0e15) {
        return std::nullopt;
    }
    // A product that the rounding of reading and scaling the value took off
    // a whole number is that number; anything else is truncated. No wider:
    // 2.2999999999 s is 22 tenths, as the panel's own exposure field reads it.
    const double nearest = std::round(scaled);
    const double tolerance =
        2 * std::numeric_limits<double>::epsilon() * std::max(1.0, std::fabs(scaled));
    const double whole = std::fabs(scaled - nearest) <= tolerance ? nearest : std::trunc(scaled);
    return static_cast<std::int64_t>(whole);
}

}  // namespace haldra::link
