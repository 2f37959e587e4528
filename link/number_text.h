// Numbers as the unit and the operator write them: read the way a formatted
// scan reads them (leading blanks skipped, longest numeric prefix, rest
// ignored) and written with fixed decimals. Independent of the C locale,
// which the GUI toolkit may change.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace haldra::link {

// "%d": optional sign and decimal digits; nothing when there are no digits.
// Values beyond 32 bits are clamped.
std::optional<std::int32_t> ScanInteger(std::string_view text);
// "%f": a decimal floating-point number (exponent, inf and nan included).
std::optional<double> ScanNumber(std::string_view text);

// What an operator typed, taken only as typed: the whole text must be the
// number (blanks around it allowed), never its leading digits; nothing for
// a text with anything else in it, or for inf and nan.
std::optional<double> WholeTextNumber(std::string_view text);
std::optional<std::int32_t> WholeTextInteger(std::string_view text);
// Whole tenths of such a seconds text, truncated toward zero.
std::optional<std::int32_t> WholeTextTenths(std::string_view text);

// Integer and number replies: no number reads as 0.
std::int32_t IntegerReply(std::string_view text);
double NumberReply(std::string_view text);

// "%.<decimals>f", rounded as printf rounds.
std::string FormatFixed(double value, int decimals);
// "%d.%d" of tenths of a second: 57 gives 5.7, 5 gives 0.5.
std::string FormatTenths(std::int32_t tenths);
// "%d.%d" of a firmware revision given in tenths, each part as an
// unsigned byte, as the unit's own display shows it.
std::string FormatRevision(std::int32_t tenths);
// Seconds text to whole tenths, truncated toward zero (0.25 gives 2);
// nothing when the text holds no number.
std::optional<std::int32_t> SecondsToTenths(std::string_view text);

}  // namespace haldra::link
