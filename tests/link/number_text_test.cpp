/*
 * Checks the number helpers used on reply text. Integer and decimal scanning reads the longest
 * leading number and clamps values that are out of range. Fixed-point formatting rounds as printf
 * does. Seconds text converts to tenths by cutting off the extra digits, not by rounding.
 */
#include "link/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace haldra::link {
namespace {

TEST(ScanInteger, ReadsTheLongestLeadingNumber) {
    struct Case {
        const char* text;
        std::optional<std::int32_t> value;
    };
    // Leading spaces and a sign are accepted, and reading stops at the first non-digit. Text
    // without digits gives no value, and anything beyond 32 bits clamps to the int32 limits.
    const Case cases[] = {{"82", 82},
                          {"  -7xyz", -7},
                          {"+12", 12},
                          {"16500\r", 16500},
                          {"abc", {}},
                          {"", {}},
                          {"-", {}},
                          {"12.9", 12},
                          {"99999999999", INT32_MAX},
                          {"-99999999999", INT32_MIN}};
    for (const auto& c : cases) {
        EXPECT_EQ(ScanInteger(c.text), c.value) << c.text;
    }
    // IntegerReply falls back to 0 when a reply such as Err holds no number.
    EXPECT_EQ(IntegerReply("Err"), 0);
}

TEST(ScanNumber, ReadsLikeAFormattedScan) {
    struct Case {
        const char* text;
        double value;
    };
    // An exponent that overflows gives infinity and one that underflows gives 0, in the manner of
    // strtod.
    const Case cases[] = {{"1.239", 1.239},    {" 5", 5.0},           {"-0.5V", -0.5},
                          {"1E+39", 1e39},     {".25", 0.25},         {"+3.5e1x", 35.0},
                          {"1e999", INFINITY}, {"-1e999", -INFINITY}, {"1e-999", 0.0}};
    for (const auto& c : cases) {
        ASSERT_TRUE(ScanNumber(c.text).has_value()) << c.text;
        EXPECT_DOUBLE_EQ(*ScanNumber(c.text), c.value) << c.text;
    }
    EXPECT_TRUE(std::isinf(ScanNumber("INF").value_or(0)));
    EXPECT_FALSE(ScanNumber("abc").has_value());
    EXPECT_FALSE(ScanNumber("").has_value());
    EXPECT_FALSE(ScanNumber("--5").has_value());
    EXPECT_FALSE(ScanNumber("+-5").has_value());
    // Out of range by the number's size, whatever its exponent's sign.
    EXPECT_EQ(ScanNumber("0." + std::string(400, '0') + "1"), 0.0);
    EXPECT_EQ(ScanNumber("1" + std::string(400, '0') + "e-5"), INFINITY);
    EXPECT_EQ(NumberReply("Need CAL"), 0.0);
}

TEST(FormatFixed, RoundsAsPrintfDoes) {
    EXPECT_EQ(FormatFixed(1.239, 2), "1.24");
    EXPECT_EQ(FormatFixed(3.0, 2), "3.00");
    EXPECT_EQ(FormatFixed(25.0, 3), "25.000");
    EXPECT_EQ(FormatFixed(0.125, 2), "0.12");  // 0.125 is exact: round half to even
}

TEST(Tenths, ConvertBothWays) {
    EXPECT_EQ(FormatTenths(57), "5.7");
    EXPECT_EQ(FormatTenths(5), "0.5");
    EXPECT_EQ(FormatTenths(100), "10.0");
    EXPECT_EQ(FormatTenths(-5), "-0.5");
    struct Case {
        const char* text;
        std::int32_t tenths;
    };
    // Digits past the tenths are dropped, not rounded, so 0.29 gives 2 and 12.34 gives 123.
    const Case cases[] = {{"0.7", 7},  {"2.3", 23},    {"999.9", 9999}, {"0.25", 2},
                          {"0.29", 2}, {"12.34", 123}, {"1.05", 10},    {"12.5", 125}};
    for (const auto& c : cases) {
        EXPECT_EQ(SecondsToTenths(c.text), c.tenths) << c.text;
    }
    // Reading stops where the number ends, so a range such as 0.2~999.9 yields its lower end.
    EXPECT_EQ(SecondsToTenths("0.2~999.9"), 2);
    EXPECT_FALSE(SecondsToTenths("none").has_value());
}

}  // namespace
}  // namespace haldra::link
