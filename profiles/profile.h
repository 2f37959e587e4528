// A Rampline profile as one value: what the table shows, what the run and
// the download send, what Save and the profile file keep. Every field is
// parsed, checked and formatted here and nowhere else, so a value that the
// unit or a step record could not take never gets into a profile, whether
// it was typed, stored in the settings or read from a file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace haldra::profiles {

inline constexpr int kMaxSteps = 10;

enum IntensityMode : std::uint8_t {
    IntensityLevel = 1,
    IntensityPower = 2,
    IntensityIrradiance = 3,
};

struct ProfileStep {
    std::int32_t exposureTenths = 0;
    std::int32_t dwellTenths = 0;
    // Whole percent for levels; hundredths of W or W/cm² otherwise, the
    // two decimals that "SPW" and "SIR" carry.
    std::int32_t intensity = 0;
    bool operator==(const ProfileStep&) const = default;
};

struct Profile {
    IntensityMode mode = IntensityLevel;
    std::vector<ProfileStep> steps;  // 1 to kMaxSteps
    std::int32_t cycles = 0;         // 1 to 65535
    bool operator==(const Profile&) const = default;
};

namespace field {

inline constexpr std::int32_t kMinExposureTenths = 5;
inline constexpr std::int32_t kMaxExposureTenths = 9999;
inline constexpr std::int32_t kMinDwellTenths = 5;
// A step record carries the dwell in 16 bits of tenths.
inline constexpr std::int32_t kMaxDwellTenths = 0xFFFF;
inline constexpr std::int32_t kMaxCycles = 65535;

// Each field from a number (a file holds numbers) or from a text (a cell
// or the settings hold texts; only a text that is wholly a number counts);
// nothing when it is outside the field.
std::optional<std::int32_t> ExposureFromSeconds(double seconds);
std::optional<std::int32_t> DwellFromSeconds(double seconds);
std::optional<std::int32_t> IntensityFromNumber(IntensityMode mode, double value, double maxOutput);
std::optional<std::int32_t> CyclesFromNumber(double cycles);
std::optional<std::int32_t> ParseExposure(std::string_view text);
std::optional<std::int32_t> ParseDwell(std::string_view text);
std::optional<std::int32_t> ParseIntensity(IntensityMode mode, std::string_view text,
                                           double maxOutput);
std::optional<std::int32_t> ParseCycles(std::string_view text);

// What a cell shows: seconds with one decimal, levels whole, power and
// irradiance with two decimals.
std::string FormatSeconds(std::int32_t tenths);
std::string FormatIntensity(IntensityMode mode, std::int32_t intensity);
// The intensity in the mode's own unit (percent, W or W/cm²).
double IntensityValue(IntensityMode mode, std::int32_t intensity);
// Whether the unit takes it as a set point with this maximum output.
bool IntensityAllowed(IntensityMode mode, std::int32_t intensity, double maxOutput);

// The range hint a refused cell shows.
inline constexpr const char* kExposureHint = "0.5~999.9";
inline constexpr const char* kDwellHint = "0.5~6553.5";
inline constexpr const char* kCyclesHint = "1~65535";
std::string IntensityHint(IntensityMode mode, double maxOutput);
// The intensity column's name in messages ("level", "power",
// "irradiance") and its unit ("%", "W", "W/cm²").
const char* IntensityName(IntensityMode mode);
const char* IntensityUnit(IntensityMode mode);

}  // namespace field

// Why stored or read values cannot make a profile: names the step and the
// field, so the operator can find it.
struct ProfileError {
    std::string message;
};

// The texts of the steps as the settings keep them, or the numbers of a
// file, turned into a profile with every field checked.
struct ProfileStepTexts {
    std::string exposure, dwell, intensity;
};
struct ProfileStepNumbers {
    double exposure = 0, dwell = 0, intensity = 0;
};
std::variant<Profile, ProfileError> ProfileFromTexts(IntensityMode mode,
                                                     const std::vector<ProfileStepTexts>& steps,
                                                     std::string_view cycles, double maxOutput);
std::variant<Profile, ProfileError> ProfileFromNumbers(IntensityMode mode,
                                                       const std::vector<ProfileStepNumbers>& steps,
                                                       double cycles, double maxOutput);

}  // namespace haldra::profiles
