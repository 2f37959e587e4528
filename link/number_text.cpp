/*
 * Reads and writes numbers without the C locale. ScanInteger and ScanNumber read the longest
 * numeric prefix after blanks, and they back IntegerReply and NumberReply, which default to 0. The
 * WholeText functions accept a text only when from_chars consumes all of it after trimming.
 * WholeTextTenths first checks the text with WholeTextNumber, then converts it through
 * SecondsToTenths, which is built on ScanNumber. Output goes through to_chars and to_string.
 */
#include "link/number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace haldra::link {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view SkipBlanks(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) {
        ++i;
    }
    return text.substr(i);
}

// Whether a decimal number out of a double's range is too small rather than
// too large: where its first significant digit stands, shifted by its
// exponent. A long "0.000...1" is tiny without any exponent.
bool IsTiny(std::string_view number) {
    const auto exponentAt = number.find_first_of("eE");
    const auto mantissa = number.substr(0, exponentAt);
    const auto point = std::min(mantissa.find('.'), mantissa.size());
    const auto first = mantissa.find_first_of("123456789");
    // The power of ten of that digit: 2 in "123", -1 in ".5".
    const auto power = static_cast<std::int64_t>(point) - static_cast<std::int64_t>(first) -
                       (first < point ? 1 : 0);
    const std::int64_t exponent = exponentAt == std::string_view::npos
                                      ? 0
                                      : ScanInteger(number.substr(exponentAt + 1)).value_or(0);
    // "0.001e-400" has power -3 and exponent -400, so it is tiny. "5e400" has 0 + 400, so it reads
    // as infinity.
    return power + exponent < 0;
}

}  // namespace

std::optional<std::int32_t> ScanInteger(std::string_view text) {
    text = SkipBlanks(text);
    bool negative = false;
    // Only one sign is taken: "--5" and "+x" have no digits after it and give nothing.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    std::int64_t value = 0;
    bool anyDigit = false;
    // Stops at the first non-digit, so "12ab" gives 12.
    for (const char c : text) {
        if (c < '0' || c > '9') {
            break;
        }
        anyDigit = true;
        // Clamp early so that a long run of digits cannot overflow.
        value = std::min<std::int64_t>(value * 10 + (c - '0'), std::int64_t{1} << 32);
    }
    if (!anyDigit) {
        return std::nullopt;
    }
    value = negative ? -value : value;
    // The sign is applied before clamping: "-99999999999" gives -2147483648 and "99999999999"
    // gives 2147483647.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

std::optional<double> ScanNumber(std::string_view text) {
    text = SkipBlanks(text);
    bool negative = false;
    // from_chars takes no '+', so the sign is removed here and applied to the result at the end.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // A second sign makes no number ("--5"), though from_chars would take it.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        return std::nullopt;
    }
    double value = 0;
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (end == text.data()) {
        return std::nullopt;
    }
    // When the value is out of range, from_chars leaves value untouched, but end still marks the
    // characters it matched, which IsTiny inspects.
    if (error == std::errc::result_out_of_range) {
        // Too large reads as infinity, too small as zero, as a scan gives.
        const std::string_view number(text.data(), static_cast<std::size_t>(end - text.data()));
        value = IsTiny(number) ? 0.0 : std::numeric_limits<double>::infinity();
    }
    return negative ? -value : value;
}

std::optional<double> WholeTextNumber(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // "12abc", "" and " " fail. "inf" and "nan" parse but are refused as not finite, and an
    // out-of-range number fails through error.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
        !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::int32_t> WholeTextInteger(std::string_view text) {
    const auto value = WholeTextNumber(text);
    // The value must be integral and within ±2147483647: "12.0" gives 12, while "12.5" and
    // "-2147483648" give nothing.
    if (!value || *value != std::trunc(*value) || std::fabs(*value) > 2147483647.0) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(*value);
}

std::optional<std::int32_t> WholeTextTenths(std::string_view text) {
    // The text is parsed twice: once whole to validate it, then by ScanNumber inside
    // SecondsToTenths. "+1.25" gives 12.
    return WholeTextNumber(text) ? SecondsToTenths(text) : std::nullopt;
}

std::int32_t IntegerReply(std::string_view text) {
    return ScanInteger(text).value_or(0);
}

double NumberReply(std::string_view text) {
    return ScanNumber(text).value_or(0.0);
}

std::string FormatFixed(double value, int decimals) {
    char buffer[400];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return std::string(buffer, result.ptr);
}

std::string FormatTenths(std::int32_t tenths) {
    // Widened to 64 bits so that negating INT32_MIN cannot overflow. -5 gives "-0.5": the sign is
    // kept when the whole part is zero.
    const std::int64_t magnitude = tenths < 0 ? -std::int64_t{tenths} : tenths;
    return std::string(tenths < 0 ? "-" : "") + std::to_string(magnitude / 10) + "." +
           std::to_string(magnitude % 10);
}

std::optional<std::int32_t> SecondsToTenths(std::string_view text) {
    const auto seconds = ScanNumber(text);
    if (!seconds || !std::isfinite(*seconds)) {
        return std::nullopt;
    }
    // 0.25 becomes 2.5 and is truncated to 2; -0.25 gives -2.
    const double tenths = std::trunc(*seconds * 10.0);
    // Clamped while still a double, because converting an out-of-range double to int32 is
    // undefined.
    return static_cast<std::int32_t>(
        std::clamp(tenths, static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                   static_cast<double>(std::numeric_limits<std::int32_t>::max())));
}

std::string FormatRevision(std::int32_t tenths) {
    // Each part wraps modulo 256: 25 gives "2.5", and 2600 gives 260, which shows as "4.0".
    const auto major = static_cast<std::uint8_t>(tenths / 10);
    const auto minor = static_cast<std::uint8_t>(tenths % 10);
    return std::to_string(major) + "." + std::to_string(minor);
}

}  // namespace haldra::link
