// Lot labels as the scanner types them: every element read, each way a
// label is refused, the expiry's century and month ends, and the lot field
// deciding between a scanned label and a lot typed by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "production/gs1.h"

namespace haldra::production {
namespace {

// A fixed today for every expiry check, so the century choice and the expiry test don't depend on
// the run date.
constexpr Date kToday{2026, 12, 18};
// kGs is the group separator, the separator used by every case that sets none.
const std::string kGs = "\x1D";

// One parse that must succeed: the input and the four fields it must yield, in the order item
// number, lot, expiry, serial.
struct GoodCode {
    const char* what;
    std::string input;
    Gs1Code expected;
    char separator = '\x1D';
};

TEST(Gs1Parse, ReadsEveryElementHoweverTheScannerFramesIt) {
    const std::vector<GoodCode> cases = {
        {"item number alone", "0109506000134352", {"09506000134352", {}, {}, {}}},
        {"all four behind a Data Matrix identifier",
         "]d2010950600013435217261231"
         "10L-7" +
             kGs + "21S/1",
         {"09506000134352", "L-7", Date{2026, 12, 31}, "S/1"}},
        {"GS1-128 identifier, FNC1 and a closing separator",
         "]C1" + kGs + "10ABC" + kGs,
         {{}, "ABC", {}, {}}},
        {"DataBar identifier", "]e00104006381333931", {"04006381333931", {}, {}, {}}},
        {"QR identifier, serial before lot", "]Q321X" + kGs + "10Y", {{}, "Y", {}, "X"}},
        {"separator after a fixed field",
         "0112345678901231" + kGs + "10A",
         {"12345678901231", "A", {}, {}}},
        {"the wedge's own separator", "10AB~21CD", {{}, "AB", {}, "CD"}, '~'},
        {"GS still taken when another is set", "10AB" + kGs + "21CD", {{}, "AB", {}, "CD"}, '~'},
        {"lot of 20 characters, every punctuation mark allowed",
         "10!\"%&'()*+,-./:;<=>?_",
         {{}, "!\"%&'()*+,-./:;<=>?_", {}, {}}},
        {"digits inside a lot that read as nothing further",
         "10A1723130",
         {{}, "A1723130", {}, {}}},
        {"a lot ended by a separator may hold anything",
         "10ABC1723120521X" + kGs + "17261200",
         {{}, "ABC1723120521X", Date{2026, 12, 31}, {}}},
    };
    // Each case is parsed, then encoded and parsed again with the default separator. The encoded
    // form must read back as the same fields.
    for (const GoodCode& c : cases) {
        const Outcome<Gs1Code> code = ParseGs1(c.input, {kToday, c.separator});
        ASSERT_TRUE(code.ok()) << c.what << ": " << code.why();
        EXPECT_EQ(code.value(), c.expected) << c.what;
        const Outcome<Gs1Code> again = ParseGs1(EncodeGs1(code.value()), {kToday});
        ASSERT_TRUE(again.ok()) << c.what << " encoded: " << again.why();
        EXPECT_EQ(again.value(), c.expected) << c.what;
    }
}

struct BadCode {
    const char* what;
    std::string input;
    const char* reason;  // a part of the refusal
    char separator = '\x1D';
};

// Each case names a substring that its refusal text must contain; the whole text is not compared.
TEST(Gs1Parse, RefusesWithTheReason) {
    // In the dropped-separator cases the lot ABC1723120521X contains 17231205, a valid expiry,
    // followed by 21X. Without a separator the parser refuses rather than guess. With a separator
    // after it, as in the good cases, the same lot is read as given.
    const std::vector<BadCode> cases = {
        {"nothing", "", "no elements"},
        {"identifier alone", "]C1", "no elements"},
        {"identifier of another kind of code", "]C010ABC", "carries no lot label"},
        {"unknown AI",
         "0109506000134352"
         "99ABC",
         "identifier \"99\""},
        {"half an AI",
         "0109506000134352"
         "1",
         "middle of an application identifier"},
        {"item number too short", "01123", "has 3 characters; it needs 14"},
        {"item number cut by a separator", "01095060001343" + kGs + "10A", "has 12 characters"},
        {"item number with a letter", "010950600013435X", "not all digits"},
        {"wrong check digit", "0109506000134353", "wrong check digit"},
        {"expiry too short", "1726123", "has 5 characters; it needs 6"},
        {"month 13", "17261301", "no month 13"},
        {"month 00", "17260001", "no month 0"},
        {"31 April", "17260431", "no day 31"},
        {"29 February outside a leap year", "17250229", "no day 29"},
        {"empty lot", "10" + kGs + "21A", "lot (10) is empty"},
        {"space in a lot", "10AB CD", "holds a space", '~'},
        {"hash in a serial", "21A#1", "holds \"#\""},
        {"control character in a lot", "10A\x01", "character code 1"},
        {"lot of 21 characters", "10ABCDEFGHIJKLMNOPQRSTU", "more than 20"},
        {"serial of 21 characters then more", "21ABCDEFGHIJKLMNOPQRSTU" + kGs + "10A",
         "more than 20."},
        {"lot twice", "10A" + kGs + "10B", "lot (10) twice"},
        {"item number twice",
         "0109506000134352"
         "0109506000134352",
         "item number (01) twice"},
        {"two separators", "10A" + kGs + kGs + "21B", "two separators"},
        {"lot that hides an expiry and a serial", "10ABC1723120521X", "dropped a separator"},
        {"lot that hides an expiry", "10ABC17231205", "dropped a separator"},
        {"serial that hides a lot",
         "0109506000134352"
         "21SN10B",
         "dropped a separator"},
        {"the wedge's separator cannot be a label character", "10A", "set another", 'A'},
    };
    for (const BadCode& c : cases) {
        const Outcome<Gs1Code> code = ParseGs1(c.input, {kToday, c.separator});
        ASSERT_FALSE(code.ok()) << c.what;
        EXPECT_NE(code.why().find(c.reason), std::string::npos)
            << c.what << ": \"" << code.why() << "\"";
    }
}

// GS1 check digit: starting from the rightmost digit before the check, weights 3 and 1 alternate.
// For 09506000134352 the weighted sum is 78 and 80 − 78 = 2, the last digit. Swapping the first
// two digits raises the sum to 96, so 90506000134352 fails.
TEST(Gs1CheckDigit, HoldsOnlyForTheRightLastDigit) {
    for (const char* right :
         {"09506000134352", "04006381333931", "12345678901231", "00000000000000", "96385074"}) {
        EXPECT_TRUE(Gs1CheckDigitHolds(right)) << right;
    }
    // A lone digit, an empty string and a letter in the check place all fail.
    for (const char* wrong : {"09506000134353", "90506000134352", "1", "", "0950600013435X"}) {
        EXPECT_FALSE(Gs1CheckDigitHolds(wrong)) << wrong;
    }
}

TEST(Gs1Expiry, CenturyStaysWithin49YearsBackAnd50Ahead) {
    struct Case {
        int yy;
        Date today;
        int year;
    };
    // A two-digit year takes the century that puts it between 49 years before today's year and 50
    // after. From 2026, 76 is 2076, but 77 would be 51 ahead and becomes 1977. From 2099, 50 would
    // be 2150 and becomes 2050.
    const std::vector<Case> cases = {
        {26, {2026, 12, 18}, 2026}, {76, {2026, 12, 18}, 2076}, {77, {2026, 12, 18}, 1977},
        {0, {2026, 12, 18}, 2000},  {99, {2026, 1, 1}, 1999},   {49, {2099, 6, 1}, 2149},
        {50, {2099, 6, 1}, 2050},   {50, {2000, 1, 1}, 2050},   {51, {2000, 1, 1}, 1951},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Gs1Century(c.yy, c.today), c.year) << c.yy << " on " << DateText(c.today);
    }
}

TEST(Gs1Expiry, DayZeroLeapDaysAndTheCenturyTogether) {
    struct Case {
        const char* yymmdd;
        Date today;
        std::optional<Date> expiry;  // none: refused
    };
    // Day 00 stands for the last day of the month, so 240200 is 29 February 2024 and 261100 is 30
    // November 2026.
    const std::vector<Case> cases = {
        {"240200", kToday, Date{2024, 2, 29}},
        {"250200", kToday, Date{2025, 2, 28}},
        {"261100", kToday, Date{2026, 11, 30}},
        {"240229", kToday, Date{2024, 2, 29}},
        // 00 is 2000 now, a leap year; seen from 2060 it is 2100, which is not.
        {"000229", kToday, Date{2000, 2, 29}},
        {"000229", {2060, 1, 1}, std::nullopt},
        {"000200", {2060, 1, 1}, Date{2100, 2, 28}},
    };
    for (const Case& c : cases) {
        // Each date is read through a one-element label under AI 17, so the day and century rules
        // are tested as the parser applies them.
        const Outcome<Gs1Code> code = ParseGs1(std::string("17") + c.yymmdd, {c.today});
        if (c.expiry) {
            ASSERT_TRUE(code.ok()) << c.yymmdd << ": " << code.why();
            EXPECT_EQ(code.value().expiry, c.expiry) << c.yymmdd;
        } else {
            EXPECT_FALSE(code.ok()) << c.yymmdd;
        }
    }
}

TEST(Gs1Expiry, LotUsableUpToAndIncludingItsExpiryDay) {
    // An empty text means the lot is usable: it is still good on its expiry day and fails from the
    // next day on.
    EXPECT_EQ(WhyExpired({2026, 12, 18}, kToday), "");
    EXPECT_EQ(WhyExpired({2027, 1, 1}, kToday), "");
    EXPECT_EQ(WhyExpired({2026, 12, 17}, kToday),
              "The lot expired on 2026-12-17; today is 2026-12-18.");
    // A lot that expired the year before fails whatever the month.
    EXPECT_NE(WhyExpired({2025, 12, 31}, kToday), "");
    // Day 00 of last month is its last day, which is past.
    EXPECT_NE(WhyExpired(ParseGs1("17261100", {kToday}).value().expiry.value(), kToday), "");
}

TEST(LotField, TellsALabelFromALotTypedByHand) {
    struct Case {
        const char* what;
        std::string input;
        std::optional<ScannedLot> expected;  // none: refused
    };
    // Expected ScannedLot values list lot, serial, item number, expiry, and whether the text was
    // read as a label. Plain text is trimmed and kept whole up to 40 characters.
    const std::vector<Case> cases = {
        {"plain lot, spaces around dropped", "  LOT 42/B \r\n",
         ScannedLot{"LOT 42/B", {}, {}, {}, false}},
        {"plain lot of 40", std::string(40, 'x'),
         ScannedLot{std::string(40, 'x'), {}, {}, {}, false}},
        {"scanned label", "]d20109506000134352172612311012345" + kGs + "21S1",
         ScannedLot{"12345", "S1", "09506000134352", Date{2026, 12, 31}, true}},
        {"label after FNC1", kGs + "10ABC", ScannedLot{"ABC", {}, {}, {}, true}},
        {"typed text that reads as a label is one", "10ABC", ScannedLot{"ABC", {}, {}, {}, true}},
        {"text starting 01 that is no label", "01 BATCH",
         ScannedLot{"01 BATCH", {}, {}, {}, false}},
        {"text starting 10 that is no label", "10-2024#7",
         ScannedLot{"10-2024#7", {}, {}, {}, false}},
        {"text that looks like a label of another AI", "17261231",
         ScannedLot{"17261231", {}, {}, {}, false}},
        {"label without a lot", "0109506000134352", std::nullopt},
        {"label with a dropped separator", "10ABC1723120521X", std::nullopt},
        {"label with a wrong check digit",
         "0109506000134353"
         "10ABC",
         std::nullopt},
        {"label with a bad expiry",
         "0109506000134352"
         "17261301"
         "10ABC",
         std::nullopt},
        {"scanned but broken",
         "]C1"
         "0109506000134353",
         std::nullopt},
        {"FNC1 then no label", kGs + "LOT", std::nullopt},
        {"nothing", " \t ", std::nullopt},
        {"plain lot of 41", std::string(41, 'x'), std::nullopt},
        {"control character", "LOT\x07", std::nullopt},
        {"8-bit character", "LOT\xC3\xA9", std::nullopt},
    };
    // Every refusal must carry a reason. A broken label is refused rather than kept as a plain
    // lot, and so are blank text, 41 characters, and control or 8-bit characters.
    for (const Case& c : cases) {
        const Outcome<ScannedLot> lot = ReadLotField(c.input, {kToday});
        if (c.expected) {
            ASSERT_TRUE(lot.ok()) << c.what << ": " << lot.why();
            EXPECT_EQ(lot.value(), *c.expected) << c.what;
        } else {
            EXPECT_FALSE(lot.ok()) << c.what;
            EXPECT_FALSE(lot.why().empty()) << c.what;
        }
    }
}

}  // namespace
}  // namespace haldra::production
