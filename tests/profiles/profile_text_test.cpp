/*
 * Tests the profile text file on its own. FormatProfileFile writes a first line and then one line
 * per step, each with fixed spacing, six decimals and \r\n. ParseProfileFile accepts any
 * whitespace and returns either a ProfileFile or a ProfileFileError carrying one message. A file
 * that is formatted and read back must format to the same bytes.
 */
#include "profiles/profile_text.h"

#include <gtest/gtest.h>

namespace haldra::profiles {
namespace {

TEST(ProfileFile, TwoStepLevelProfileIsWrittenByteForByte) {
    ProfileFile profile;
    profile.intensityMode = 1;
    profile.cycleCount = 5;
    // 999.9 as a float is written with six decimals as 999.900024.
    profile.steps = {{2.3f, 1.0f, 50.0f}, {999.9f, 12.0f, 100.0f}};
    EXPECT_EQ(FormatProfileFile(profile),
              "1    2.000000    5.000000    0.000000 \r\n"
              "1    2.300000    1.000000    50.000000 \r\n"
              "2    999.900024    12.000000    100.000000 \r\n");
}

TEST(ProfileFile, ReadsAnySpacingAndTakesStepsInFileOrder) {
    const auto parsed = ParseProfileFile(
        "3 3.9 300.7 0\n"
        "5\t2.3   1.0    2.1\n"
        "9    0.5 0.5 10\r\n"
        "1 999.9 12 0.5 \n"
        "4 1 1 1\n");  // beyond the announced count: ignored
    ASSERT_TRUE(std::holds_alternative<ProfileFile>(parsed));
    const ProfileFile& profile = std::get<ProfileFile>(parsed);
    EXPECT_EQ(profile.intensityMode, 3);
    EXPECT_EQ(profile.cycleCount, 300);
    ASSERT_EQ(profile.steps.size(), 3u);
    // The numbers leading each step line do not reorder the steps: steps[1] is the line starting
    // with 9.
    EXPECT_FLOAT_EQ(profile.steps[0].exposure, 2.3f);
    EXPECT_FLOAT_EQ(profile.steps[1].intensity, 10.0f);
    EXPECT_FLOAT_EQ(profile.steps[2].dwell, 12.0f);

    // What the writer wrote, the reader reads back.
    const auto again = ParseProfileFile(FormatProfileFile(profile));
    ASSERT_TRUE(std::holds_alternative<ProfileFile>(again));
    // Formatted texts are compared rather than fields, so no float rounding on the way through may
    // change a byte.
    EXPECT_EQ(FormatProfileFile(std::get<ProfileFile>(again)), FormatProfileFile(profile));
}

TEST(ProfileFile, RefusesWhatIsNoUsableProfile) {
    struct Case {
        const char* what;
        const char* text;
        const char* message;
    };
    // The cases fail at different stages: the first line, the announced step count, the cycle
    // count, the number of step lines, and a step value that is not a finite number or has text
    // attached to it.
    const Case cases[] = {
        {"empty", "", "This is not a Rampline profile file."},
        {"prose", "Dear operator,\nplease cure for 3 s.\n", "This is not a Rampline profile file."},
        {"unknown mode", "7 1 1 0\n1 1 1 1\n", "This is not a Rampline profile file."},
        {"header cut short", "1 2", "This is not a Rampline profile file."},
        {"eleven steps", "1 11 1 0\n",
         "The profile file announces 11 steps; a profile has 0 to 10."},
        {"negative steps", "1 -1 1 0\n",
         "The profile file announces -1 steps; a profile has 0 to 10."},
        {"negative cycles", "1 1 -5 0\n1 1 1 1\n",
         "The profile file's cycle count -5 is outside 0 to 65535."},
        {"too few lines", "1 3 1 0\n1 1 1 1\n2 1 1 1\n",
         "The profile file announces 3 steps but holds only 2."},
        {"nan value", "1 1 1 0\n1 nan 1 1\n", "Step line 1 of the profile file is not readable."},
        {"infinite value", "1 2 1 0\n1 1 1 1\n2 1 1e39 1\n",
         "Step line 2 of the profile file is not readable."},
        {"text in a step", "1 1 1 0\n1 2.3s 1 1\n",
         "Step line 1 of the profile file is not readable."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto parsed = ParseProfileFile(c.text);
        ASSERT_TRUE(std::holds_alternative<ProfileFileError>(parsed));
        EXPECT_EQ(std::get<ProfileFileError>(parsed).message, c.message);
    }
    // No steps at all is a profile (what "Clear All" leaves).
    EXPECT_TRUE(std::holds_alternative<ProfileFile>(ParseProfileFile("2 0 0 0\r\n")));
}

}  // namespace
}  // namespace haldra::profiles
