/*
 * Reads the element string a keyboard-wedge scanner types into the lot field, and writes it back.
 * ReadLotField trims the input and decides whether it is a scan, a label-looking entry or plain
 * text. Parse checks the configured separator, strips one known symbology identifier and one
 * leading separator, then hands over to Reader::Elements. Elements walks the AIs, sending 01 and
 * 17 to Fixed and 10 and 21 to Variable; each fills its slot of one Gs1Code and returns an empty
 * string or a refusal sentence. Variable calls Elements again on its own tail to catch a dropped
 * separator, and it sets Reader::ambiguous, which ReadLotField reads afterwards.
 */
#include "production/gs1.h"

#include <array>
#include <cstdio>

namespace haldra::production {

namespace {

constexpr char kGroupSeparator = '\x1D';
constexpr std::size_t kVariableMax = 20;
constexpr std::size_t kPlainLotMax = 40;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool AllDigits(std::string_view text) {
    for (const char c : text) {
        if (!IsDigit(c)) {
            return false;
        }
    }
    return true;
}

// The characters a lot or serial may hold: GS1's AI 82 set. Space, #, $,
// @, [, \, ], ^, `, {, |, } and ~ are not in it.
bool InAi82Set(char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || IsDigit(c)) {
        return true;
    }
    constexpr std::string_view kPunctuation = "!\"%&'()*+,-./:;<=>?_";
    return kPunctuation.find(c) != std::string_view::npos;
}

int TwoDigits(std::string_view text) {
    return (text[0] - '0') * 10 + (text[1] - '0');
}

// A character as a sentence can show it: printable ones quoted, others as
// their code.
std::string Shown(char c) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == ' ') {
        return "a space";
    }
    if (byte >= 0x21 && byte < 0x7F) {
        return std::string("\"") + c + "\"";
    }
    // "character code 255" is the longest text this can produce, and with its terminator it fits
    // in 24 bytes.
    char code[24];
    std::snprintf(code, sizeof code, "character code %u", static_cast<unsigned>(byte));
    return code;
}

std::string ShownText(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Group separators and other control bytes become '?', so a refusal quoting a field stays
        // one readable line.
        out += (byte >= 0x20 && byte < 0x7F) ? c : '?';
    }
    return "\"" + out + "\"";
}

// Holds a reference to the caller's Gs1Reading, so a Reader must not outlive it. ambiguous is
// mutable so that the const Elements and Variable can set it for the caller to read after parsing.
struct Reader {
    const Gs1Reading& reading;
    // Set when a refusal was for ambiguity: the lot field then refuses
    // rather than take the input as a lot typed by hand.
    mutable bool ambiguous = false;

    // With the default setting both tests compare against ASCII 29. A wedge's substitute character
    // is taken in addition to it, never instead of it.
    bool IsSeparator(char c) const { return c == kGroupSeparator || c == reading.separator; }

    // Reads input from its first AI to the end. ambiguity: whether lots and
    // serials that run to the end are checked (off for the check itself).
    Outcome<Gs1Code> Elements(std::string_view input, bool ambiguity) const {
        Gs1Code code;
        std::size_t at = 0;
        if (input.empty()) {
            return Outcome<Gs1Code>::Refused("The code holds no elements.");
        }
        while (at < input.size()) {
            if (IsSeparator(input[at])) {
                return Outcome<Gs1Code>::Refused(
                    "The code has two separators in a row or starts with one too many.");
            }
            // One character is left, e.g. "011234567890123 1" trimmed to "...1", so it cannot be
            // an AI.
            if (input.size() - at < 2) {
                return Outcome<Gs1Code>::Refused(
                    "The code ends in the middle of an application identifier.");
            }
            const std::string_view ai = input.substr(at, 2);
            at += 2;
            std::string why;
            if (ai == "01" || ai == "17") {
                why = Fixed(ai, input, at, code);
            } else if (ai == "10" || ai == "21") {
                why = Variable(ai, input, at, code, ambiguity);
            } else {
                why = "The code holds application identifier " + ShownText(ai) +
                      ", which the panel does not read (only 01, 10, 17 and 21).";
            }
            if (!why.empty()) {
                return Outcome<Gs1Code>::Refused(why);
            }
            if (at < input.size() && IsSeparator(input[at])) {
                ++at;
            }
        }
        return Outcome<Gs1Code>::Accepted(code);
    }

    std::string Fixed(std::string_view ai, std::string_view input, std::size_t& at,
                      Gs1Code& code) const {
        const bool gtin = ai == "01";
        const std::size_t length = gtin ? 14 : 6;
        const char* what = gtin ? "item number (01)" : "expiry (17)";
        if (gtin ? code.gtin.has_value() : code.expiry.has_value()) {
            return std::string("The code holds the ") + what + " twice.";
        }
        std::size_t end = at;
        // The scan stops at the fixed length or at a separator, so "01123<GS>" yields the field
        // "123" and the refusal "has 3 characters; it needs 14 digits".
        while (end < input.size() && end - at < length && !IsSeparator(input[end])) {
            ++end;
        }
        const std::string_view field = input.substr(at, end - at);
        if (field.size() < length) {
            return std::string("The ") + what + " has " + std::to_string(field.size()) +
                   " characters; it needs " + std::to_string(length) + " digits.";
        }
        if (!AllDigits(field)) {
            return std::string("The ") + what + " " + ShownText(field) + " is not all digits.";
        }
        // The position moves only once the field has its full length in digits; the refusals
        // before this end the parse, so the position no longer matters there.
        at = end;
        if (gtin) {
            if (!Gs1CheckDigitHolds(field)) {
                return "The item number " + std::string(field) +
                       " has a wrong check digit: the label was misread or mistyped.";
            }
            code.gtin = std::string(field);
            return {};
        }
        // The field is YYMMDD: the first two digits are the year, then the month, then the day.
        // The month is checked right after the Date is built, so DaysInMonth below never sees a
        // month outside 1..12.
        const int month = TwoDigits(field.substr(2));
        const int day = TwoDigits(field.substr(4));
        Date date{Gs1Century(TwoDigits(field), reading.today), month, day};
        if (month < 1 || month > 12) {
            return "The expiry " + std::string(field) + " has no month " + std::to_string(month) +
                   ".";
        }
        // Day 00 means the last day of the month. For example, "240200" read in 2024 gives
        // 2024-02-29, and "230200" gives 2023-02-28.
        if (day == 0) {
            date.day = DaysInMonth(date.year, month);
        }
        // For example, "230231" is refused: 2023 has no day 31 in month 2. The message shows the
        // day as written, not as adjusted.
        if (!IsValidDate(date)) {
            return "The expiry " + std::string(field) +
                   " is no date: " + std::to_string(date.year) + " has no day " +
                   std::to_string(day) + " in month " + std::to_string(month) + ".";
        }
        code.expiry = date;
        return {};
    }

    std::string Variable(std::string_view ai, std::string_view input, std::size_t& at,
                         Gs1Code& code, bool ambiguity) const {
        const bool lot = ai == "10";
        const char* what = lot ? "lot (10)" : "serial (21)";
        std::optional<std::string>& slot = lot ? code.lot : code.serial;
        if (slot.has_value()) {
            return std::string("The code holds the ") + what + " twice.";
        }
        std::size_t end = at;
        // A lot or serial has no fixed length, so it runs to the next separator or to the end. The
        // separator itself is left for Elements to consume.
        while (end < input.size() && !IsSeparator(input[end])) {
            ++end;
        }
        const std::string_view field = input.substr(at, end - at);
        const bool toTheEnd = end == input.size();
        at = end;
        if (field.empty()) {
            return std::string("The ") + what + " is empty.";
        }
        // When the field runs to the end, a missing separator is the likely cause of the excess
        // length, hence the hint to set the separator the scanner sends.
        if (field.size() > kVariableMax) {
            return std::string("The ") + what + " has " + std::to_string(field.size()) +
                   " characters, more than 20" +
                   (toTheEnd ? "; if the scanner sends no separator, set the one it sends." : ".");
        }
        for (const char c : field) {
            if (!InAi82Set(c)) {
                return std::string("The ") + what + " holds " + Shown(c) +
                       ", which a label's lot or serial may not hold.";
            }
        }
        // Each tail of at least two characters, starting after the first character, is tried as a
        // whole element string with the check turned off, so the nested Variable never recurses
        // further. For "10ABC1723120521X" the field is "ABC1723120521X"; at split 3 the tail
        // "1723120521X" reads as expiry 231205 and serial "X", so the input is refused. "10ABC"
        // only tries "BC", which is no known AI.
        if (toTheEnd && ambiguity) {
            for (std::size_t split = 1; split + 2 <= field.size(); ++split) {
                if (Elements(field.substr(split), false).ok()) {
                    ambiguous = true;
                    return std::string("The ") + what + " " + ShownText(field) +
                           " runs to the end of the code, and from " +
                           ShownText(field.substr(split)) +
                           " on it also reads as further elements: the scanner may have "
                           "dropped a separator. Scan again with separators, or set the one "
                           "the scanner sends.";
                }
            }
        }
        slot = std::string(field);
        return {};
    }
};

// A symbology identifier the scanner puts before what it read, when set up
// to; only those of codes that carry these elements.
constexpr std::array<std::string_view, 4> kSymbologies = {"]C1", "]e0", "]d2", "]Q3"};

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && IsSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

Outcome<Gs1Code> Parse(std::string_view input, const Reader& reader) {
    // A separator that a lot may contain would cut lots apart at that character, so it is refused
    // before anything is read. The default, ASCII 29, lies outside the AI 82 set.
    if (InAi82Set(reader.reading.separator)) {
        return Outcome<Gs1Code>::Refused("The separator set for the scanner, " +
                                         Shown(reader.reading.separator) +
                                         ", is a character labels hold; set another.");
    }
    // Any leading ']' is taken as a three-character symbology identifier. substr is safe on
    // shorter input, and an identifier not in kSymbologies is refused.
    if (!input.empty() && input.front() == ']') {
        bool known = false;
        for (const std::string_view symbology : kSymbologies) {
            if (input.substr(0, 3) == symbology) {
                known = true;
            }
        }
        if (!known) {
            return Outcome<Gs1Code>::Refused("The scanner marks the code as " +
                                             ShownText(input.substr(0, 3)) +
                                             ", a kind of code that carries no lot label.");
        }
        input.remove_prefix(3);
    }
    // This drops the FNC1 a scanner sends after the identifier, or at the very start. Only one is
    // dropped; a second is refused by Elements.
    if (!input.empty() && reader.IsSeparator(input.front())) {
        input.remove_prefix(1);
    }
    return reader.Elements(input, true);
}

}  // namespace

int DaysInMonth(int year, int month) {
    static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) {
        return 0;
    }
    // The Gregorian rule: 2024 and 2000 are leap years, 1900 is not. An out-of-range month gives
    // 0, so IsValidDate fails for it.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return kDays[static_cast<std::size_t>(month - 1)] + (month == 2 && leap ? 1 : 0);
}

bool IsValidDate(const Date& date) {
    return date.month >= 1 && date.month <= 12 && date.day >= 1 &&
           date.day <= DaysInMonth(date.year, date.month);
}

std::string DateText(const Date& date) {
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.year, date.month, date.day);
    return text;
}

bool Gs1CheckDigitHolds(std::string_view digits) {
    if (digits.size() < 2 || !AllDigits(digits)) {
        return false;
    }
    // From the digit before the check digit leftwards, weights 3, 1, 3, ...
    int sum = 0;
    int weight = 3;
    // The loop starts at the digit before the check digit, and 4 - weight alternates 3 and 1. For
    // "17" the sum is 1×3 = 3 and (10 - 3) % 10 = 7, so the check holds; "12" fails.
    for (std::size_t i = digits.size() - 1; i-- > 0;) {
        sum += (digits[i] - '0') * weight;
        weight = 4 - weight;
    }
    return (10 - sum % 10) % 10 == digits.back() - '0';
}

// The year is placed relative to today's year within its century. With today in 2024: 80 gives a
// difference of 56 ≥ 51, so 1980; 74 gives 50, so 2074. With today in 2090, 10 gives -80 ≤ -50, so
// 2110.
int Gs1Century(int twoDigitYear, const Date& today) {
    const int century = today.year - today.year % 100;
    const int difference = twoDigitYear - today.year % 100;
    if (difference >= 51) {
        return century - 100 + twoDigitYear;
    }
    if (difference <= -50) {
        return century + 100 + twoDigitYear;
    }
    return century + twoDigitYear;
}

Outcome<Gs1Code> ParseGs1(std::string_view input, const Gs1Reading& reading) {
    return Parse(input, Reader{reading});
}

std::string EncodeGs1(const Gs1Code& code) {
    std::string out;
    if (code.gtin) {
        out += "01" + *code.gtin;
    }
    if (code.expiry) {
        char yymmdd[16];
        // The double modulo keeps two non-negative digits even for a negative year.
        std::snprintf(yymmdd, sizeof yymmdd, "%02d%02d%02d",
                      ((code.expiry->year % 100) + 100) % 100, code.expiry->month,
                      code.expiry->day);
        out += std::string("17") + yymmdd;
    }
    if (code.lot) {
        // Lot and serial are variable length, so each is closed with ASCII 29; 01 and 17 have
        // fixed lengths and need none.
        out += "10" + *code.lot + kGroupSeparator;
    }
    if (code.serial) {
        out += "21" + *code.serial + kGroupSeparator;
    }
    return out;
}

std::string WhyExpired(const Date& expiry, const Date& today) {
    // The defaulted <=> compares year, then month, then day, in declaration order. An expiry equal
    // to today still passes.
    if (expiry < today) {
        return "The lot expired on " + DateText(expiry) + "; today is " + DateText(today) + ".";
    }
    return {};
}

Outcome<ScannedLot> ReadLotField(std::string_view input, const Gs1Reading& reading) {
    const std::string_view text = Trimmed(input);
    if (text.empty()) {
        return Outcome<ScannedLot>::Refused("Scan or type the lot.");
    }
    // A first character of ']' or a separator can only come from a scanner, so such input never
    // falls back to plain text.
    const bool scanned =
        text.front() == ']' || text.front() == kGroupSeparator || text.front() == reading.separator;
    const bool looksLikeLabel = text.starts_with("01") || text.starts_with("10");
    if (scanned || looksLikeLabel) {
        // The reader is kept in a local so that its ambiguous flag can be read after Parse
        // returns.
        const Reader reader{reading};
        const Outcome<Gs1Code> code = Parse(text, reader);
        if (code.ok()) {
            if (!code.value().lot) {
                return Outcome<ScannedLot>::Refused(
                    "The label names no lot (10); scan the label that does.");
            }
            const Gs1Code& label = code.value();
            return Outcome<ScannedLot>::Accepted(
                ScannedLot{*label.lot, label.serial, label.gtin, label.expiry, true});
        }
        // Fourteen digits after 01 are an item number no one types as a lot:
        // a label that does not read stays refused.
        const bool itemNumber =
            text.size() >= 16 && text.starts_with("01") && AllDigits(text.substr(2, 14));
        // Any other refused "10…" entry falls through as hand text. For example, "10AB CD" is
        // refused as a label because a space is not in the AI 82 set, and then it is accepted as
        // the plain lot "10AB CD".
        if (scanned || itemNumber || reader.ambiguous) {
            return Outcome<ScannedLot>::Refused(code.why());
        }
    }
    if (text.size() > kPlainLotMax) {
        return Outcome<ScannedLot>::Refused(
            "A lot typed by hand has at most 40 characters; this "
            "one has " +
            std::to_string(text.size()) + ".");
    }
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Only the outer whitespace was trimmed, so an inner tab in "A\tB" is refused here as
        // "character code 9".
        if (byte < 0x20 || byte >= 0x7F) {
            return Outcome<ScannedLot>::Refused("The lot holds " + Shown(c) +
                                                ", which is not a printable character.");
        }
    }
    return Outcome<ScannedLot>::Accepted(
        ScannedLot{std::string(text), std::nullopt, std::nullopt, std::nullopt, false});
}

}  // namespace haldra::production
