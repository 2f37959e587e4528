// The number readers held against the C library's scan of the same text,
// and the number writers against printf and read back. Nothing in this
// program changes the C locale, so the C library reads and writes with a
// decimal point.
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

}  // namespace
}  // namespace haldra::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace haldra::fuzz;
    // A zero byte ends a number for the C library and for the readers alike.
    const std::string text(reinterpret_cast<const char*>(data), size);
    CheckScanInteger(text);
    CheckScanNumber(text);

    // The same bytes, taken as a value to write.
    double value = 0;
    std::int32_t tenths = 0;
    if (size >= sizeof value + sizeof tenths + 1) {
        std::memcpy(&value, data, sizeof value);
        std::memcpy(&tenths, data + sizeof value, sizeof tenths);
        CheckFormatFixed(value, data[sizeof value + sizeof tenths] % 4);
        CheckTenthsRoundTrip(tenths);
    }
    return 0;
}
