/*
 * Turns a ProfileFile into the file's text and back, without opening any file. FormatProfileFile
 * writes a header line (mode, step count, cycle count and the reserved number) and then one
 * numbered line per step through Line. ParseProfileFile reads the same shape back through Tokens,
 * which splits on any white space, so line breaks mean nothing to the parser. Each line must be
 * one whole number followed by three finite single-precision numbers. The header's counts are
 * truncated and range-checked before the announced steps are read, and any text after the last
 * announced step is not looked at.
 */
#include "profiles/profile_text.h"

#include <charconv>
#include <cmath>
#include <optional>

#include "link/number_text.h"
#include "profiles/rampline_ids.h"

namespace haldra::profiles {

namespace {

constexpr const char* kFieldSeparator = "    ";
// Each line ends in a space, CR and LF, matching the "%d    %f    %f    %f " form.
constexpr const char* kLineEnd = " \r\n";
constexpr int kMaxCycleCount = 65535;

std::string Line(int first, float second, float third, float fourth) {
    // Each number is the single-precision value written with six decimals,
    // so 999.9 is written 999.900024.
    return std::to_string(first) + kFieldSeparator + link::FormatFixed(second, 6) +
           kFieldSeparator + link::FormatFixed(third, 6) + kFieldSeparator +
           link::FormatFixed(fourth, 6) + kLineEnd;
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// Each call to Next skips white space and returns the next run of other characters, or nothing at
// the end of the text. The views point into the text given, so that text must outlive them.
class Tokens {
  public:
    explicit Tokens(std::string_view text) : text_(text) {}

    std::optional<std::string_view> Next() {
        while (position_ < text_.size() && IsSpace(text_[position_])) {
            ++position_;
        }
        if (position_ == text_.size()) {
            return std::nullopt;
        }
        const std::size_t start = position_;
        while (position_ < text_.size() && !IsSpace(text_[position_])) {
            ++position_;
        }
        return text_.substr(start, position_ - start);
    }

  private:
    std::string_view text_;
    std::size_t position_ = 0;
};

// The whole token must convert, so "3.0", "+3" and values beyond int are refused.
std::optional<int> WholeToken(std::string_view token) {
    int value = 0;
    const char* end = token.data() + token.size();
    const auto [stop, error] = std::from_chars(token.data(), end, value);
    if (error != std::errc{} || stop != end) {
        return std::nullopt;
    }
    return value;
}

// A whole token that reads as a finite number in single precision.
std::optional<float> NumberToken(std::string_view token) {
    const auto value = link::ScanNumber(token);
    if (!value) {
        return std::nullopt;
    }
    double check = 0;
    // One leading '+' is dropped because from_chars refuses it. The second parse rejects trailing
    // text such as "1.5x". An out-of-range result is let through to the finiteness check.
    const std::string_view digits = token.front() == '+' ? token.substr(1) : token;
    const char* end = digits.data() + digits.size();
    const auto [stop, error] = std::from_chars(digits.data(), end, check);
    if (stop != end || error == std::errc::invalid_argument) {
        return std::nullopt;
    }
    const float single = static_cast<float>(*value);
    // A value that is not finite once narrowed to float is refused here.
    if (!std::isfinite(single)) {
        return std::nullopt;
    }
    return single;
}

ProfileFileError NotAProfile() {
    return {"This is not a Rampline profile file."};
}

}  // namespace

std::string FormatProfileFile(const ProfileFile& profile) {
    // The step count is written as a float, like the other header numbers.
    std::string text = Line(profile.intensityMode, static_cast<float>(profile.steps.size()),
                            profile.cycleCount, kReservedHeaderNumber);
    int step = 1;
    for (const ProfileFileStep& row : profile.steps) {
        text += Line(step++, row.exposure, row.dwell, row.intensity);
    }
    return text;
}

std::variant<ProfileFile, ProfileFileError> ParseProfileFile(std::string_view text) {
    Tokens tokens(text);
    // One line: a whole number, then three numbers. Nothing when the text
    // ends first; an error when a token is not such a number.
    struct ParsedLine {
        int first = 0;
        float numbers[3] = {};
    };
    // This tells a bad token apart from the text simply running out, so the step error below can
    // say which happened.
    bool malformed = false;
    const auto readLine = [&]() -> std::optional<ParsedLine> {
        ParsedLine line;
        const auto first = tokens.Next();
        if (!first) {
            return std::nullopt;
        }
        const auto whole = WholeToken(*first);
        if (!whole) {
            malformed = true;
            return std::nullopt;
        }
        line.first = *whole;
        for (float& number : line.numbers) {
            const auto token = tokens.Next();
            const auto value = token ? NumberToken(*token) : std::nullopt;
            if (!value) {
                malformed = true;
                return std::nullopt;
            }
            number = *value;
        }
        return line;
    };

    const auto header = readLine();
    // The mode must lie from IntensityLevel to IntensityIrradiance, or the text is not taken for a
    // profile at all.
    if (!header || header->first < IntensityLevel || header->first > IntensityIrradiance) {
        return NotAProfile();
    }
    ProfileFile profile;
    profile.intensityMode = header->first;
    // The counts are truncated before the check, so 3.7 announces 3 steps and -0.5 becomes zero
    // and passes.
    const double steps = std::trunc(header->numbers[0]);
    const double cycles = std::trunc(header->numbers[1]);
    if (steps < 0 || steps > kMaxSteps) {
        return ProfileFileError{"The profile file announces " + link::FormatFixed(steps, 0) +
                                " steps; a profile has 0 to 10."};
    }
    if (cycles < 0 || cycles > kMaxCycleCount) {
        return ProfileFileError{"The profile file's cycle count " + link::FormatFixed(cycles, 0) +
                                " is outside 0 to 65535."};
    }
    profile.cycleCount = static_cast<float>(cycles);
    const int announced = static_cast<int>(steps);
    // Exactly the announced number of lines is read. Their step numbers are ignored, and steps are
    // taken in file order.
    for (int step = 1; step <= announced; ++step) {
        const auto line = readLine();
        if (!line) {
            if (malformed) {
                return ProfileFileError{"Step line " + std::to_string(step) +
                                        " of the profile file is not readable."};
            }
            return ProfileFileError{"The profile file announces " + std::to_string(announced) +
                                    " steps but holds only " + std::to_string(step - 1) + "."};
        }
        profile.steps.push_back({line->numbers[0], line->numbers[1], line->numbers[2]});
    }
    return profile;
}

}  // namespace haldra::profiles
