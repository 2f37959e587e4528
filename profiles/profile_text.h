// The profile text file: a header line and one line per step, each in the
// form "%d    %f    %f    %f " and CR LF. Formatting and parsing are pure
// functions over text, with no file access, so that any bytes can be fed
// to the parser.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace haldra::profiles {

struct ProfileFileStep {
    // As the cells read in single precision: seconds, seconds, the mode's unit.
    float exposure = 0;
    float dwell = 0;
    float intensity = 0;
};

struct ProfileFile {
    int intensityMode = 0;               // 1 level, 2 power, 3 irradiance
    float cycleCount = 0;                // whole after parsing: the header's number truncated
    std::vector<ProfileFileStep> steps;  // at most kMaxSteps
};

// The header's fourth number; readers ignore it.
inline constexpr float kReservedHeaderNumber = 0.0f;

std::string FormatProfileFile(const ProfileFile& profile);

// Why a text is refused; the table stays as it was.
struct ProfileFileError {
    std::string message;
};

// Any run of white space separates the numbers; step numbers are not used,
// steps are taken in file order. Refused: a text that does not start with a
// profile header, a step count outside 0..10 or a cycle count outside
// 0..65535, fewer step lines than announced, a number that is not finite.
std::variant<ProfileFile, ProfileFileError> ParseProfileFile(std::string_view text);

}  // namespace haldra::profiles
