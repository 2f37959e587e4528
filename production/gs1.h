// Reading the code on a lot's label as a keyboard-wedge scanner types it
// into the lot field, so that a cure is booked against the lot, part serial
// and expiry the label really carries and not against a misread.
//
// Only four application identifiers (AIs) are read; a label with any other
// is refused rather than half read:
//   01  item number, 14 digits, its last digit the mod-10 check digit
//   10  lot, 1..20 characters of the AI 82 set, ends at a separator or the end
//   17  expiry YYMMDD; day 00 means the last day of the month
//   21  part serial, 1..20 characters of the AI 82 set, as 10
//
// What may come before the first AI: one scanner symbology identifier of a
// code that carries these elements ("]C1", "]e0", "]d2", "]Q3"), then one
// FNC1, which the scanner sends as the group separator.
//
// Separators: the group separator (ASCII 29) always; some wedges cannot
// type it and send another character instead, which the station sets as
// Gs1Reading::separator. One separator may follow any element, the last
// one included; two in a row are refused.
//
// Ambiguity: a lot or serial with no separator after it runs to the end of
// the input, so a scanner that dropped a separator turns "lot, then expiry"
// into one long lot. The rule, which errs on refusing: a lot or serial that
// runs to the end of the input is refused as ambiguous when, from any of
// its characters after the first, the rest of the input reads wholly as
// these AIs with valid contents. "10ABC1723120521X" is refused: it could be
// lot "ABC", expiry 2023-12-05, serial "X". "10ABC<GS>" and "10ABC" are not.
// Encoders should end a lot or serial with a separator (EncodeGs1 does).
// The separator the station sets must not be a character a lot may hold.
#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>

#include "production/outcome.h"

namespace haldra::production {

// A calendar date. The rules take today's date from the caller, never from
// the system clock, so that they can be tested on any day.
struct Date {
    int year = 0;
    int month = 0;  // 1..12
    int day = 0;    // 1..last day of the month

    friend constexpr auto operator<=>(const Date&, const Date&) = default;
};

bool IsValidDate(const Date& date);
int DaysInMonth(int year, int month);
// "2024-02-29"
std::string DateText(const Date& date);

// What a label says; each field only when its AI was there.
struct Gs1Code {
    std::optional<std::string> gtin;    // 14 digits, check digit verified
    std::optional<std::string> lot;     // AI 10
    std::optional<Date> expiry;         // AI 17, day 00 already made the last day
    std::optional<std::string> serial;  // AI 21

    bool operator==(const Gs1Code&) const = default;
};

struct Gs1Reading {
    // Decides the century of a two-digit year: the year is taken within
    // 49 years before and 50 after today's.
    Date today;
    // What the wedge sends for the group separator, besides ASCII 29
    // itself, which is always taken.
    char separator = '\x1D';
};

// The mod-10 check digit of the digits before it: true when the last of
// the digits is right. False for anything but 2 or more digits.
bool Gs1CheckDigitHolds(std::string_view digits);

// The whole input as a label's element string, or why not.
Outcome<Gs1Code> ParseGs1(std::string_view input, const Gs1Reading& reading);

// The element string of a code, with a group separator after every lot and
// serial so that it reads back the same whatever they contain: 01 and 17
// first, then 10 and 21. For labels and for checking the reader.
std::string EncodeGs1(const Gs1Code& code);

// The year a two-digit year stands for on the day given.
int Gs1Century(int twoDigitYear, const Date& today);

// Empty while the lot may be used on the day given (up to and including
// its expiry day); otherwise why not, with the expiry date.
std::string WhyExpired(const Date& expiry, const Date& today);

// What the lot field gives a cure.
struct ScannedLot {
    std::string lot;
    std::optional<std::string> serial;
    std::optional<std::string> gtin;
    std::optional<Date> expiry;
    bool fromGs1 = false;  // false: typed by hand as plain text

    bool operator==(const ScannedLot&) const = default;
};

// The lot field's whole input, scanned or typed by hand. Spaces, tabs, CR
// and LF around it are dropped first. Then:
//  - input that starts with "]" or a separator is a scan and must read as
//    a label (ParseGs1), or it is refused;
//  - input that starts with "01" or "10" is read as a label; if it reads,
//    it is one; if it is refused as ambiguous, or it starts with "01" and
//    14 digits, it stays refused (a dropped separator or a misread label
//    must not become a lot number); otherwise it is plain text;
//  - anything else is plain text: 1..40 printable ASCII characters, taken
//    as the lot.
// A label that reads but names no lot is refused: a cure needs one. The
// expiry is returned, not judged: the caller asks WhyExpired with today.
Outcome<ScannedLot> ReadLotField(std::string_view input, const Gs1Reading& reading);

}  // namespace haldra::production
