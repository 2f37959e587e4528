// The profile value: what each field takes, how it shows, and refusals
// that name the step and the field.
#include <gtest/gtest.h>

#include "profiles/profile.h"

namespace haldra::profiles {
namespace {

// One input text and what each parser must return for it, or nullopt for a refusal; the rows show
// exposure and dwell in tenths and irradiance in hundredths.
struct FieldCase {
    const char* text;
    std::optional<std::int32_t> exposure, dwell, level, irradiance;  // irradiance with max 12.47
};

TEST(ProfileFields, EachFieldTakesOnlyWhatTheUnitAndTheStepRecordCarry) {
    // The rows mark each range: exposure stops above 999.9, dwell above 6553.5 and irradiance
    // above the 12.47 maximum; a level takes only whole numbers such as 2 and 100; 2.35 rounds up
    // to 24 tenths and 12.4705 to 1247 hundredths.
    const std::vector<FieldCase> cases = {
        {"2.3", 23, 23, std::nullopt, 230},
        {" 2 ", 20, 20, 2, 200},
        {"0.5", 5, 5, std::nullopt, 50},
        {"0.45", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"999.9", 9999, 9999, std::nullopt, std::nullopt},
        {"1000", std::nullopt, 10000, std::nullopt, std::nullopt},
        {"6553.5", std::nullopt, 65535, std::nullopt, std::nullopt},
        {"6553.6", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"2.35", 24, 24, std::nullopt, 235},  // kept as the cell shows it
        {"12.46", 125, 125, std::nullopt, 1246},
        {"12.4705", 125, 125, std::nullopt, 1247},
        {"12.472", 125, 125, std::nullopt, std::nullopt},
        {"12.48", 125, 125, std::nullopt, std::nullopt},
        {"100", 1000, 1000, 100, std::nullopt},
        {"100.5", 1005, 1005, std::nullopt, std::nullopt},
        {"50.7", 507, 507, std::nullopt, std::nullopt},
        // Only a number from the first character to the last.
        {"0.5~999.97", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"7abc", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"1e20", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"3e38", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"nan", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"-inf", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(field::ParseExposure(c.text), c.exposure);
        EXPECT_EQ(field::ParseDwell(c.text), c.dwell);
        // The maximum argument is 0 for level mode and 12.47 for irradiance.
        EXPECT_EQ(field::ParseIntensity(IntensityLevel, c.text, 0), c.level);
        EXPECT_EQ(field::ParseIntensity(IntensityIrradiance, c.text, 12.47), c.irradiance);
    }
}

TEST(ProfileFields, CellsShowWhatTheUnitIsSent) {
    EXPECT_EQ(field::FormatSeconds(23), "2.3");
    EXPECT_EQ(field::FormatSeconds(5), "0.5");
    EXPECT_EQ(field::FormatIntensity(IntensityLevel, 42), "42");
    EXPECT_EQ(field::FormatIntensity(IntensityIrradiance, 1246), "12.46");
    // Power is kept in hundredths, so 25 shows as 0.25 and a maximum of 5 gives the hint
    // 0.25~5.00.
    EXPECT_EQ(field::FormatIntensity(IntensityPower, 25), "0.25");
    EXPECT_EQ(field::IntensityHint(IntensityPower, 5), "0.25~5.00");
    // A power just above the maximum reading is the reading itself.
    EXPECT_EQ(field::ParseIntensity(IntensityPower, "5.0009", 5), 500);
    // 5.0009 rounds to 500, the maximum itself, while 5.01 is 501 hundredths and is refused.
    EXPECT_EQ(field::ParseIntensity(IntensityPower, "5.01", 5), std::nullopt);
}

TEST(ProfileValue, StoredTextsOutsideTheirFieldsAreRefusedByStepAndField) {
    // Valid texts become a Profile of integers: 2.0 s becomes 20 tenths, the irradiance 3.50
    // becomes 350 hundredths, and the cycle count is 3.
    const auto good = ProfileFromTexts(IntensityIrradiance,
                                       {{"2.0", "1.0", "3.50"}, {"0.5", "0.5", "0.50"}}, "3", 12.5);
    ASSERT_TRUE(std::holds_alternative<Profile>(good));
    EXPECT_EQ(std::get<Profile>(good),
              (Profile{IntensityIrradiance, {{20, 10, 350}, {5, 5, 50}}, 3}));

    const struct {
        std::vector<ProfileStepTexts> steps;
        const char* cycles;
        const char* message;
    } refused[] = {
        {{{"2.0", "1.0", "3.5"}, {"1e20", "1.0", "3.5"}},
         "3",
         "Step 2: the exposure time \"1e20\" is outside 0.5~999.9."},
        {{{"2.0", "7000", "3.5"}}, "3", "Step 1: the dwell time \"7000\" is outside 0.5~6553.5."},
        {{{"2.0", "1.0", "0.3"}}, "3", "Step 1: the irradiance \"0.3\" is outside 0.5~12.50."},
        {{{"2.0", "1.0", "3.5"}}, "0", "The cycle count \"0\" is outside 1~65535."},
        {{}, "3", "A profile has 1 to 10 steps; this one has 0."},
    };
    // Each refusal names the first bad step and field together with that field's range; the
    // irradiance's upper bound 12.50 comes from the 12.5 maximum.
    for (const auto& c : refused) {
        const auto result = ProfileFromTexts(IntensityIrradiance, c.steps, c.cycles, 12.5);
        ASSERT_TRUE(std::holds_alternative<ProfileError>(result)) << c.message;
        EXPECT_EQ(std::get<ProfileError>(result).message, c.message);
    }
    // ProfileFromNumbers refuses an out-of-range number in the same way, printing 1e15 as 1e+15.
    const auto huge = ProfileFromNumbers(IntensityLevel, {{1e15, 1, 50}}, 1, 0);
    ASSERT_TRUE(std::holds_alternative<ProfileError>(huge));
    EXPECT_EQ(std::get<ProfileError>(huge).message,
              "Step 1: the exposure time \"1e+15\" is outside 0.5~999.9.");
}

}  // namespace
}  // namespace haldra::profiles
