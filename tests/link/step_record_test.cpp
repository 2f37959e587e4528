/*
 * Checks how a step record is encoded into bytes and carried inside a fixed-length binary frame.
 * Also checks how WholeUnits turns a decimal value into whole tenths or hundredths, giving nothing
 * for infinity or NaN.
 */
#include "link/step_record.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "link/frame.h"

namespace haldra::link {
namespace {

// Widens each char through unsigned char, so bytes at or above 0x80, such as 0xD2, compare and
// print as 0 to 255 rather than as negatives.
std::vector<int> Bytes(const std::string& text) {
    std::vector<int> bytes;
    for (const char c : text) {
        bytes.push_back(static_cast<unsigned char>(c));
    }
    return bytes;
}

// Lets a braced list of expected bytes compare against the same vector type.
std::vector<int> Bytes(std::initializer_list<int> bytes) {
    return bytes;
}

TEST(StepRecord, ThreeIrradianceStepsEncodeByteForByte) {
    const auto tenths = [](double seconds) {
        return static_cast<std::uint16_t>(*WholeUnits(seconds, 10));
    };
    const auto hundredths = [](double wcm2) {
        return static_cast<std::uint16_t>(*WholeUnits(wcm2, 100));
    };
    // tenths(2.3) gives 23, which appears as 0x17 then 0x00, low byte first; hundredths(2.1) gives
    // 210, which is 0xD2.
    EXPECT_EQ(Bytes(EncodeStepRecord({0, tenths(2.3), tenths(1.0), hundredths(2.1), 0})),
              Bytes({0x53, 0x43, 0x53, 0x00, 0x17, 0x00, 0x0A, 0x00, 0xD2, 0x00, 0x00}));
    EXPECT_EQ(Bytes(EncodeStepRecord({1, tenths(0.5), tenths(0.5), hundredths(10.0), 0})),
              Bytes({0x53, 0x43, 0x53, 0x01, 0x05, 0x00, 0x05, 0x00, 0xE8, 0x03, 0x00}));
    // 999.9 becomes 9999, bytes 0x0F 0x27; 12.0 becomes 120, 0x78; 0.5 W/cm² becomes 50, 0x32.
    EXPECT_EQ(Bytes(EncodeStepRecord({2, tenths(999.9), tenths(12.0), hundredths(0.5), 0})),
              Bytes({0x53, 0x43, 0x53, 0x02, 0x0F, 0x27, 0x78, 0x00, 0x32, 0x00, 0x00}));
    EXPECT_EQ(Bytes(EncodeStepRecord({0, 5, 5, 0, 50})),
              Bytes({0x53, 0x43, 0x53, 0x00, 0x05, 0x00, 0x05, 0x00, 0x00, 0x00, 0x32}));
}

TEST(StepRecord, ZeroAndCarriageReturnBytesStayInsideTheFrame) {
    const std::string record = EncodeStepRecord({0x0D, 0x0D, 0, 0x0D00, 0});
    FrameBytes frame{};
    // The record holds 0x0D and zero bytes, yet the frame length comes out as the full binary size
    // rather than stopping at the first carriage return.
    ASSERT_TRUE(BuildFrame(record, frame));
    EXPECT_EQ(FrameLength(frame, true), kBinaryFrameBytes);
    EXPECT_EQ(std::string(frame.begin(), frame.begin() + kStepRecordBytes), record);
    EXPECT_EQ(frame[kBinaryFrameBytes - 1], '\r');
}

TEST(StepRecord, WholeUnitsTruncateWithoutLosingAUnitToRounding) {
    struct Case {
        double value;
        int perUnit;
        std::int64_t expected;
    };
    // 0.29 x 100 lands just below 29 in floating point yet must give 29. 2.35 x 10 gives 23
    // because the fraction is cut off, not rounded.
    for (const Case& c :
         {Case{2.3, 10, 23}, Case{2.35, 10, 23}, Case{2.1, 100, 210}, Case{0.29, 100, 29},
          Case{4.35, 100, 435}, Case{0.19, 10, 1}, Case{999.9, 10, 9999}, Case{0.0, 10, 0},
          // Short of a whole unit by more than rounding: truncated.
          Case{2.2999999999, 10, 22}, Case{99.9999999999, 1, 99}, Case{-99999999.99, 1, -99999999}}) {
        EXPECT_EQ(WholeUnits(c.value, c.perUnit), c.expected) << c.value << " x" << c.perUnit;
    }
    EXPECT_FALSE(WholeUnits(std::numeric_limits<double>::infinity(), 10));
    EXPECT_FALSE(WholeUnits(std::numeric_limits<double>::quiet_NaN(), 10));
}

}  // namespace
}  // namespace haldra::link
