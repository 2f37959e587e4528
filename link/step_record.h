// The binary form of one profile step as "SCS" carries it: 11 bytes, the
// letters S, C, S, then the step's fields little-endian.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace haldra::link {

struct StepRecord {
    std::uint8_t index = 0;                 // 0 for the first step
    std::uint16_t exposureTenths = 0;       // whole tenths of a second
    std::uint16_t dwellTenths = 0;          // whole tenths of a second
    std::uint16_t intensityHundredths = 0;  // W/cm² in hundredths; 0 for levels
    std::uint8_t levelPercent = 0;          // whole percent; 0 unless levels
};

// The 11 bytes to hand to SendCommand; zero and CR bytes inside are data.
std::string EncodeStepRecord(const StepRecord& record);

// The whole units of 1/perUnit contained in value, truncated toward zero,
// so that 2.3 s holds 23 tenths although 2.3 * 10 falls a hair short of 23
// in binary. Nothing for a value that is not finite.
std::optional<std::int64_t> WholeUnits(double value, int perUnit);

}  // namespace haldra::link
