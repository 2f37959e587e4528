// The number readers held against the C library's scan of the same text,
// the number writers against printf and read back, and the conversions of
// seconds (or W/cm², or percent) into the whole units the unit hears
// against the decimal digits of the text. Nothing in this program changes
// the C locale, so the C library reads and writes with a decimal point.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "link/number_text.h"
#include "link/step_record.h"

namespace haldra::fuzz {
namespace {

std::string Shown(std::optional<double> value) {
    return value ? std::to_string(*value) : std::string("nothing");
}

void CheckScanInteger(const std::string& text) {
    char* end = nullptr;
    const long long scanned = std::strtoll(text.c_str(), &end, 10);
    std::optional<std::int32_t> expected;
    if (end != text.c_str()) {
        expected = static_cast<std::int32_t>(
            std::clamp<long long>(scanned, std::numeric_limits<std::int32_t>::min(),
                                  std::numeric_limits<std::int32_t>::max()));
    }
    const auto read = link::ScanInteger(text);
    Require(read == expected, [&] {
        return "ScanInteger(" + Quoted(text) + ") gives " +
               (read ? std::to_string(*read) : "nothing") + ", expected " +
               (expected ? std::to_string(*expected) : "nothing");
    });
}

// The decimal number at the start of text as a scan reads it. Hexadecimal
// floating point, which the C library also reads, is not a form the unit or
// an operator writes: "0x1p3" is the number 0 followed by other text.
std::optional<double> ScannedNumber(const std::string& text) {
    const auto start = std::min(text.find_first_not_of(" \t\n\r\f\v"), text.size());
    const bool hasSign = start < text.size() && (text[start] == '+' || text[start] == '-');
    const auto digits = start + (hasSign ? 1 : 0);
    if (text.compare(digits, 2, "0x") == 0 || text.compare(digits, 2, "0X") == 0) {
        return text[start] == '-' ? -0.0 : 0.0;
    }
    char* end = nullptr;
    const double scanned = std::strtod(text.c_str(), &end);
    if (end == text.c_str()) {
        return std::nullopt;
    }
    return scanned;
}

void CheckScanNumber(const std::string& text) {
    const auto expected = ScannedNumber(text);
    const auto read = link::ScanNumber(text);
    const bool same = read.has_value() == expected.has_value() &&
                      (!read || (std::isnan(*read) && std::isnan(*expected)) ||
                       (*read == *expected && std::signbit(*read) == std::signbit(*expected)));
    Require(same, [&] {
        return "ScanNumber(" + Quoted(text) + ") gives " + Shown(read) + ", expected " +
               Shown(expected);
    });
}

// "%.<decimals>f" as the panel writes set points, maxima and the dose.
void CheckFormatFixed(double value, int decimals) {
    char printed[400];
    std::snprintf(printed, sizeof printed, "%.*f", decimals, value);
    const std::string written = link::FormatFixed(value, decimals);
    Require(written == printed, [&] {
        return "FormatFixed(" + std::to_string(value) + ", " + std::to_string(decimals) +
               ") gives " + Quoted(written) + ", printf " + Quoted(printed);
    });
}

// An exposure time shown in the field must read back as the same tenths.
void CheckTenthsRoundTrip(std::int32_t tenths) {
    const std::string shown = link::FormatTenths(tenths);
    const auto back = link::SecondsToTenths(shown);
    Require(back == tenths, [&] {
        return std::to_string(tenths) + " tenths shown as " + Quoted(shown) + " read back as " +
               (back ? std::to_string(*back) : "nothing");
    });
}

// The whole units of 1/perUnit in a plain decimal text ("-2.35"), worked
// out on its digits: truncated toward zero, as the unit is to hear it.
// Nothing for other texts, for more digits than a double holds exactly
// (15 significant), or past what the conversions take.
std::optional<std::int64_t> DecimalWholeUnits(const std::string& text, int perUnit) {
    std::size_t i = std::min(text.find_first_not_of(" \t\n\r\f\v"), text.size());
    const bool negative = i < text.size() && text[i] == '-';
    i += i < text.size() && (text[i] == '-' || text[i] == '+') ? 1 : 0;
    std::string digits;  // integer digits, then the fraction's
    std::size_t point = std::string::npos;
    for (; i < text.size(); ++i) {
        if (text[i] == '.' && point == std::string::npos) {
            point = digits.size();
        } else if (text[i] >= '0' && text[i] <= '9') {
            digits += text[i];
        } else {
            break;
        }
    }
    point = std::min(point, digits.size());
    const auto significant = digits.find_first_not_of('0');
    const bool hasExponent = i < text.size() && (text[i] == 'e' || text[i] == 'E');
    if (digits.empty() || hasExponent ||
        (significant != std::string::npos && digits.size() - significant > 15)) {
        return std::nullopt;
    }
    // At most 15 significant digits and two more places: no overflow.
    const std::size_t fractionDigits = perUnit == 100 ? 2 : perUnit == 10 ? 1 : 0;
    std::int64_t whole = 0;
    for (std::size_t d = 0; d < point + fractionDigits; ++d) {
        whole = whole * 10 + (d < digits.size() ? digits[d] - '0' : 0);
    }
    if (static_cast<double>(whole) > 1e15) {
        return std::nullopt;
    }
    return negative ? -whole : whole;
}

void CheckWholeUnits(const std::string& text) {
    for (const int perUnit : {1, 10, 100}) {
        const auto expected = DecimalWholeUnits(text, perUnit);
        if (!expected) {
            continue;
        }
        const auto value = link::ScanNumber(text);
        const auto whole = value ? link::WholeUnits(*value, perUnit) : std::nullopt;
        Require(whole == expected, [&] {
            return "WholeUnits(" + Quoted(text) + ", " + std::to_string(perUnit) + ") gives " +
                   (whole ? std::to_string(*whole) : "nothing") + ", expected " +
                   std::to_string(*expected);
        });
    }
    // The panel's own exposure field goes through SecondsToTenths; a step
    // record must carry the same tenths for the same text.
    const auto tenths = DecimalWholeUnits(text, 10);
    if (tenths && *tenths >= std::numeric_limits<std::int32_t>::min() &&
        *tenths <= std::numeric_limits<std::int32_t>::max()) {
        const auto read = link::SecondsToTenths(text);
        Require(read == tenths, [&] {
            return "SecondsToTenths(" + Quoted(text) + ") gives " +
                   (read ? std::to_string(*read) : "nothing") + ", expected " +
                   std::to_string(*tenths);
        });
    }
}

// Any double: whole units within one unit of the product, on its side of
// zero, or nothing when the product is not finite or too large to hold.
void CheckWholeUnitsOf(double value) {
    for (const int perUnit : {1, 10, 100}) {
        const double scaled = value * perUnit;
        const auto whole = link::WholeUnits(value, perUnit);
        const bool fits = std::isfinite(scaled) && std::fabs(scaled) <= 9.0e15;
        Require(whole.has_value() == fits &&
                    (!whole || (std::fabs(static_cast<double>(*whole) - scaled) < 1.0 &&
                                (*whole == 0 || (*whole < 0) == (scaled < 0)))),
                [&] {
                    return "WholeUnits(" + std::to_string(value) + ", " +
                           std::to_string(perUnit) + ") gives " +
                           (whole ? std::to_string(*whole) : "nothing");
                });
    }
}

}  // namespace
}  // namespace haldra::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace haldra::fuzz;
    // A zero byte ends a number for the C library and for the readers alike.
    const std::string text(reinterpret_cast<const char*>(data), size);
    CheckScanInteger(text);
    CheckScanNumber(text);
    CheckWholeUnits(text);

    // The same bytes, taken as a value to write.
    double value = 0;
    std::int32_t tenths = 0;
    if (size >= sizeof value + sizeof tenths + 1) {
        std::memcpy(&value, data, sizeof value);
        std::memcpy(&tenths, data + sizeof value, sizeof tenths);
        CheckFormatFixed(value, data[sizeof value + sizeof tenths] % 4);
        CheckTenthsRoundTrip(tenths);
        CheckWholeUnitsOf(value);
    }
    return 0;
}
