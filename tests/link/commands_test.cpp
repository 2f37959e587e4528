/*
 * Checks the exact text each command builder produces: numbers go in as given, setpoints carry two
 * decimals, and the unlock code is zero-padded to four digits. An unlock code outside 0 to 9999
 * yields no command at all rather than a wrapped one.
 */
#include "link/commands.h"

#include <gtest/gtest.h>

namespace haldra::link::cmd {
namespace {

TEST(Commands, ArgumentsAreFormattedAsTheUnitExpects) {
    EXPECT_EQ(SetIrisLevel(42), "SIL42");
    EXPECT_EQ(SetExposureTime(57), "STM57");
    EXPECT_EQ(SetPowerSetpoint(1.5), "SPW1.50");
    EXPECT_EQ(SetIrradianceSetpoint(0.5), "SIR0.50");
    EXPECT_EQ(SetPlcMode(0), "SPM0");
    EXPECT_EQ(SetPlcMode(1), "SPM1");
    EXPECT_EQ(SetLampCompatibility(300), "UCS300");
    EXPECT_EQ(Unlock(8096), "PWD8096");
    // Short codes are padded on the left, so 42 becomes 0042 and 0 becomes 0000.
    EXPECT_EQ(Unlock(42), "PWD0042");
    EXPECT_EQ(Unlock(0), "PWD0000");
    EXPECT_EQ(Unlock(9999), "PWD9999");
    EXPECT_EQ(AnnounceProfile(3), "SCD3");
    EXPECT_STREQ(kClearProfile, "SCD00");
}

TEST(Commands, UnlockCodesOutsideFourDigitsAreRefusedNotWrapped) {
    for (const int code : {-1, -8096, 10000, 18096}) {
        EXPECT_EQ(Unlock(code), std::nullopt) << code;
    }
}

}  // namespace
}  // namespace haldra::link::cmd
