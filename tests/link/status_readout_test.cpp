/*
 * Checks the text and JSON forms of a unit status word: each indicator bit becomes its own
 * fixed-width line or JSON field, and a bit that names no indicator changes nothing.
 */
#include "link/status_readout.h"

#include <gtest/gtest.h>

namespace haldra::link {
namespace {

TEST(StatusReadout, SpellsOutEveryIndicator) {
    EXPECT_EQ(StatusReadout(0),
              "alarm           off\n"
              "lamp            off\n"
              "lamp_ready      no\n"
              "shutter         closed\n"
              "homing_error    no\n"
              "calibrated      no\n"
              "exposure_fault  no\n");
    // Each bit moves its own line and no other; 32 is not an indicator.
    struct Case {
        int word;
        const char* line;
    };
    for (const Case c : {Case{1, "alarm           ON\n"}, Case{2, "lamp            on\n"},
                         Case{4, "shutter         open\n"}, Case{8, "homing_error    YES\n"},
                         Case{16, "lamp_ready      yes\n"}, Case{64, "calibrated      yes\n"},
                         Case{128, "exposure_fault  YES\n"}}) {
        SCOPED_TRACE(c.word);
        std::string expected = StatusReadout(0);
        // The first 16 characters of the expected line are its padded name column, so they find
        // the line to swap out of the all-off baseline.
        const auto from = expected.find(std::string(c.line, 16));
        expected.replace(from, expected.find('\n', from) + 1 - from, c.line);
        // Setting 32 as well shows that the unused bit leaves every line as it was.
        EXPECT_EQ(StatusReadout(c.word | 32), expected);
    }
}

TEST(StatusReadout, AsJsonEachIndicatorIsTrueOrFalse) {
    // 73 is 64 + 8 + 1, so calibrated, homing_error and alarm are true and every other field is
    // false.
    EXPECT_EQ(StatusReadoutJson(73),
              "{\"word\": 73, \"alarm\": true, \"lamp\": false, \"lamp_ready\": false, "
              "\"shutter\": false, \"homing_error\": true, \"calibrated\": true, "
              "\"exposure_fault\": false}\n");
}

}  // namespace
}  // namespace haldra::link
