/*
 * Turns operator texts and file numbers into the integer units a profile keeps, and assembles
 * whole profiles from them. Each field's conversion checks the value as given, rounds it to the
 * decimals its cell shows, then checks the stored units again, so what is kept equals what is
 * displayed. ProfileFromTexts and ProfileFromNumbers both go through one Build walk that differs
 * only in how it reads a column and how it shows a refused value; Build stops at the first refused
 * field and names its step and field.
 */
#include "profiles/profile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "link/number_text.h"
#include "link/step_record.h"

namespace haldra::profiles::field {

namespace {

// The maximum is a reading truncated to hundredths; a thousandth of slack
// keeps its own value inside.
constexpr double kMaxOutputSlack = 0.001;

// The whole units of 1/perUnit that value shows with its cell's decimals,
// so the value kept is the one the cell shows (2.35 s shows 2.4: 24 tenths).
std::optional<std::int64_t> AsShown(double value, int decimals, int perUnit) {
    // The negated test also catches NaN; values beyond a billion are refused before any
    // formatting.
    if (!std::isfinite(value) || std::fabs(value) > 1e9) {
        return std::nullopt;
    }
    // A formatted text that fails to scan counts as zero units, which every caller's later range
    // check refuses.
    return link::WholeUnits(link::ScanNumber(link::FormatFixed(value, decimals)).value_or(0.0),
                            perUnit);
}

// The narrowing cast happens only after the range check, so no value outside low to high is
// converted.
std::optional<std::int32_t> InRange(std::optional<std::int64_t> units, std::int64_t low,
                                    std::int64_t high) {
    if (!units || *units < low || *units > high) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(*units);
}

}  // namespace

// The operator's number is checked as typed, then kept as shown.
std::optional<std::int32_t> ExposureFromSeconds(double seconds) {
    // Written negated so NaN is refused; a typed value below 0.5 is refused before rounding could
    // lift it into range.
    if (!(seconds >= kMinExposureTenths / 10.0 && seconds <= kMaxExposureTenths / 10.0)) {
        return std::nullopt;
    }
    // The bounds repeat in tenths because rounding can push an accepted value out: 999.96 shows as
    // 1000.0, 10000 tenths, and is refused.
    return InRange(AsShown(seconds, 1, 10), kMinExposureTenths, kMaxExposureTenths);
}

std::optional<std::int32_t> DwellFromSeconds(double seconds) {
    // Dwell has no upper check on the typed seconds; InRange bounds it at 65535 tenths, after
    // AsShown has refused anything over a billion.
    if (!(seconds >= kMinDwellTenths / 10.0)) {
        return std::nullopt;
    }
    return InRange(AsShown(seconds, 1, 10), kMinDwellTenths, kMaxDwellTenths);
}

std::optional<std::int32_t> IntensityFromNumber(IntensityMode mode, double value,
                                                double maxOutput) {
    if (!std::isfinite(value)) {
        return std::nullopt;
    }
    if (mode == IntensityLevel) {
        // Whole percent only: the unit takes nothing else.
        if (value != std::trunc(value) || value < 1 || value > 100) {
            return std::nullopt;
        }
        return static_cast<std::int32_t>(value);
    }
    // The lowest typed set point, 0.25 W or 0.5 W/cm², matches the 25 and 50 hundredths
    // IntensityAllowed asks.
    const double low = mode == IntensityPower ? 0.25 : 0.5;
    if (!(value >= low && value <= maxOutput + kMaxOutputSlack)) {
        return std::nullopt;
    }
    // Hundredths are kept to 16 bits, then IntensityAllowed rechecks the rounded value, since
    // rounding can move it across the maximum.
    const auto hundredths = InRange(AsShown(value, 2, 100), 0, 0xFFFF);
    if (!hundredths || !IntensityAllowed(mode, *hundredths, maxOutput)) {
        return std::nullopt;
    }
    return hundredths;
}

std::optional<std::int32_t> CyclesFromNumber(double cycles) {
    // A fraction is refused, not rounded.
    if (!std::isfinite(cycles) || cycles != std::trunc(cycles)) {
        return std::nullopt;
    }
    // Clamping before the cast keeps huge or negative doubles from overflowing the conversion; -1
    // and 1e6 both lie outside 1 to kMaxCycles, so they are still refused.
    return InRange(static_cast<std::int64_t>(std::clamp(cycles, -1.0, 1e6)), 1, kMaxCycles);
}

std::optional<std::int32_t> ParseExposure(std::string_view text) {
    // WholeTextNumber gives nothing unless the whole text is a number; each parser then applies
    // the same checks as its number form.
    const auto value = link::WholeTextNumber(text);
    return value ? ExposureFromSeconds(*value) : std::nullopt;
}

std::optional<std::int32_t> ParseDwell(std::string_view text) {
    const auto value = link::WholeTextNumber(text);
    return value ? DwellFromSeconds(*value) : std::nullopt;
}

std::optional<std::int32_t> ParseIntensity(IntensityMode mode, std::string_view text,
                                           double maxOutput) {
    const auto value = link::WholeTextNumber(text);
    return value ? IntensityFromNumber(mode, *value, maxOutput) : std::nullopt;
}

std::optional<std::int32_t> ParseCycles(std::string_view text) {
    const auto value = link::WholeTextNumber(text);
    return value ? CyclesFromNumber(*value) : std::nullopt;
}

std::string FormatSeconds(std::int32_t tenths) {
    return link::FormatTenths(tenths);
}

std::string FormatIntensity(IntensityMode mode, std::int32_t intensity) {
    // Power and irradiance keep hundredths, so 1250 shows as "12.50".
    return mode == IntensityLevel ? std::to_string(intensity)
                                  : link::FormatFixed(intensity / 100.0, 2);
}

double IntensityValue(IntensityMode mode, std::int32_t intensity) {
    return mode == IntensityLevel ? intensity : intensity / 100.0;
}

// Checks the stored integer form, so values from settings or a file are held to the same limits;
// level ignores maxOutput.
bool IntensityAllowed(IntensityMode mode, std::int32_t intensity, double maxOutput) {
    switch (mode) {
        case IntensityLevel:
            return intensity >= 1 && intensity <= 100;
        case IntensityPower:
            return intensity >= 25 && intensity / 100.0 <= maxOutput + kMaxOutputSlack;
        case IntensityIrradiance:
            return intensity >= 50 && intensity / 100.0 <= maxOutput + kMaxOutputSlack;
    }
    // Reached only by a value outside the three named modes, which is never allowed.
    return false;
}

std::string IntensityHint(IntensityMode mode, double maxOutput) {
    switch (mode) {
        case IntensityLevel:
            return "1~100(%)";
        case IntensityPower:
            return "0.25~" + link::FormatFixed(maxOutput, 2);
        case IntensityIrradiance:
            break;
    }
    return "0.5~" + link::FormatFixed(maxOutput, 2);
}

const char* IntensityName(IntensityMode mode) {
    switch (mode) {
        case IntensityLevel:
            return "level";
        case IntensityPower:
            return "power";
        case IntensityIrradiance:
            break;
    }
    return "irradiance";
}

const char* IntensityUnit(IntensityMode mode) {
    switch (mode) {
        case IntensityLevel:
            return "%";
        case IntensityPower:
            return "W";
        case IntensityIrradiance:
            break;
    }
    return "W/cm²";
}

}  // namespace haldra::profiles::field

namespace haldra::profiles {

namespace {

std::string Refusal(int step, const std::string& what, const std::string& shown,
                    const std::string& allowed) {
    return "Step " + std::to_string(step) + ": the " + what + " \"" + shown + "\" is outside " +
           allowed + ".";
}

// %g drops trailing zeros, so a file's 2.0 appears as "2" in a refusal.
std::string NumberText(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
}

// The one walk over the steps both sources share; shown gives the text
// the operator would recognise for a step's field.
template <typename Step, typename Number, typename Shown>
std::variant<Profile, ProfileError> Build(IntensityMode mode, const std::vector<Step>& steps,
                                          std::optional<double> cycles,
                                          const std::string& cyclesShown, double maxOutput,
                                          Number number, Shown shown) {
    // An empty list and one longer than kMaxSteps are refused before any step is read.
    if (steps.empty() || steps.size() > static_cast<std::size_t>(kMaxSteps)) {
        return ProfileError{"A profile has 1 to 10 steps; this one has " +
                            std::to_string(steps.size()) + "."};
    }
    Profile profile;
    profile.mode = mode;
    for (std::size_t index = 0; index < steps.size(); ++index) {
        const Step& step = steps[index];
        const int n = static_cast<int>(index) + 1;
        // Columns are read by index: 0 exposure, 1 dwell, 2 intensity, the order both callers'
        // accessors use.
        const auto exposure = number(step, 0);
        const auto dwell = number(step, 1);
        const auto intensity = number(step, 2);
        ProfileStep value;
        // A column that did not read as a number and one out of range get the same refusal,
        // quoting what the source showed.
        if (const auto tenths = exposure ? field::ExposureFromSeconds(*exposure) : std::nullopt) {
            value.exposureTenths = *tenths;
        } else {
            return ProfileError{Refusal(n, "exposure time", shown(step, 0), field::kExposureHint)};
        }
        if (const auto tenths = dwell ? field::DwellFromSeconds(*dwell) : std::nullopt) {
            value.dwellTenths = *tenths;
        } else {
            return ProfileError{Refusal(n, "dwell time", shown(step, 1), field::kDwellHint)};
        }
        if (const auto set = intensity ? field::IntensityFromNumber(mode, *intensity, maxOutput)
                                       : std::nullopt) {
            value.intensity = *set;
        } else {
            return ProfileError{Refusal(n, field::IntensityName(mode), shown(step, 2),
                                        field::IntensityHint(mode, maxOutput))};
        }
        // A step is appended only after all three fields pass; the first refusal returns at once,
        // so later steps go unchecked.
        profile.steps.push_back(value);
    }
    // Cycles are checked after every step, so a bad step is reported before a bad cycle count.
    const auto count = cycles ? field::CyclesFromNumber(*cycles) : std::nullopt;
    if (!count) {
        return ProfileError{"The cycle count \"" + cyclesShown + "\" is outside " +
                            field::kCyclesHint + "."};
    }
    profile.cycles = *count;
    return profile;
}

}  // namespace

std::variant<Profile, ProfileError> ProfileFromTexts(IntensityMode mode,
                                                     const std::vector<ProfileStepTexts>& steps,
                                                     std::string_view cycles, double maxOutput) {
    // Returns a reference into the caller's step, which stays valid for the whole Build call.
    const auto text = [](const ProfileStepTexts& step, int column) -> const std::string& {
        return column == 0 ? step.exposure : column == 1 ? step.dwell : step.intensity;
    };
    return Build(
        mode, steps, link::WholeTextNumber(cycles), std::string(cycles), maxOutput,
        [&](const ProfileStepTexts& step, int column) {
            return link::WholeTextNumber(text(step, column));
        },
        [&](const ProfileStepTexts& step, int column) { return text(step, column); });
}

std::variant<Profile, ProfileError> ProfileFromNumbers(IntensityMode mode,
                                                       const std::vector<ProfileStepNumbers>& steps,
                                                       double cycles, double maxOutput) {
    const auto number = [](const ProfileStepNumbers& step, int column) {
        return column == 0 ? step.exposure : column == 1 ? step.dwell : step.intensity;
    };
    return Build(
        mode, steps, std::optional<double>(cycles), NumberText(cycles), maxOutput,
        [&](const ProfileStepNumbers& step, int column) {
            // A file's number always reaches the checks, so only its range can refuse it.
            return std::optional<double>(number(step, column));
        },
        [&](const ProfileStepNumbers& step, int column) {
            return NumberText(number(step, column));
        });
}

}  // namespace haldra::profiles
