/*
 * Checks the link framing. A text frame is the command, two uppercase hex digits of its
 * CRC-8/MAXIM, and CR. A step record is framed whole, zero and CR bytes included. Commands that
 * would reach the unit as something other than what was asked are refused. On receipt,
 * ClassifyReply strips a line's check characters and matches its start against the unit's status
 * keywords.
 */
#include "link/frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

namespace haldra::link {
namespace {

// BuildFrame reports whether the frame is binary, which FrameLength needs to find the used bytes.
// A refused command therefore comes back as an empty string.
std::string FrameText(std::string_view command) {
    FrameBytes frame;
    const bool binary = BuildFrame(command, frame);
    return std::string(reinterpret_cast<const char*>(frame.data()), FrameLength(frame, binary));
}

TEST(Crc8Maxim, CheckValueOfTheNineDigits) {
    const std::string digits = "123456789";
    // "123456789" is the usual CRC check input, and 0xA1 is the published check value for
    // CRC-8/MAXIM.
    EXPECT_EQ(Crc8Maxim(reinterpret_cast<const std::uint8_t*>(digits.data()), digits.size()), 0xA1);
}

TEST(BuildFrame, TextCommandsCarryCrcDigitsAndCr) {
    EXPECT_EQ(FrameText("GUS"), "GUSFA\r");  // 47 55 53 46 41 0D
    // Every text frame adds three bytes, so five command characters give eight.
    const std::string sil = FrameText("SIL42");
    EXPECT_EQ(sil.substr(0, 5), "SIL42");
    EXPECT_EQ(sil.size(), 8u);
    EXPECT_EQ(sil.back(), '\r');
    EXPECT_EQ(FrameText("SCD00").substr(0, 5), "SCD00");
}

// A command is framed only if it has at most kMaxCommandLength bytes and no CR, LF or zero byte,
// unless it is a step record, which must be exactly 11 bytes. The step case shows this: SCS plus 8
// zero bytes passes, while 10 or 12 bytes fail. A refused command sends 0 bytes and an accepted
// one sends its size plus 3.
TEST(BuildFrame, CommandsThatWouldArriveAsSomethingElseAreNotFramed) {
    const std::string step = "SCS" + std::string(8, '\0');
    const struct {
        std::string command;
        CommandFault fault;
    } cases[] = {
        {std::string(kMaxCommandLength, 'A'), CommandFault::None},
        {std::string(kMaxCommandLength + 1, 'A'), CommandFault::TooLong},
        {"SIL4\r2", CommandFault::LineBreakOrZero},
        {"GUS\n", CommandFault::LineBreakOrZero},
        {std::string("G\0US", 4), CommandFault::LineBreakOrZero},
        {step, CommandFault::None},
        {step.substr(0, 10), CommandFault::StepRecordSize},
        {step + "\x01", CommandFault::StepRecordSize},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.command));
        EXPECT_EQ(CheckCommand(c.command), c.fault);
        const std::size_t sent = FrameText(c.command).size();
        EXPECT_EQ(sent, c.fault == CommandFault::None ? c.command.size() + 3 : 0u);
    }
}

TEST(BuildFrame, BinaryStepIsSentWholeWithZeroAndCrInItsPayload) {
    // This 11-byte record carries CR and zero bytes in its body. The frame copies it unchanged,
    // then adds the CRC as two hex digits, high nibble first, then CR, for 14 bytes in all.
    const char payload[kStepRecordBytes] = {'S', 'C', 'S', 0, '\r', 0, 7, 0, '\r', 0, 1};
    FrameBytes frame;
    ASSERT_TRUE(BuildFrame(std::string_view(payload, sizeof payload), frame));
    ASSERT_EQ(FrameLength(frame, true), kBinaryFrameBytes);
    EXPECT_EQ(std::memcmp(frame.data(), payload, sizeof payload), 0);
    const std::uint8_t crc =
        Crc8Maxim(reinterpret_cast<const std::uint8_t*>(payload), sizeof payload);
    static constexpr char kHex[] = "0123456789ABCDEF";
    EXPECT_EQ(frame[11], kHex[crc >> 4]);
    EXPECT_EQ(frame[12], kHex[crc & 0xF]);
    EXPECT_EQ(frame[13], '\r');
}

struct ReplyCase {
    std::string line;  // as it arrived, CR included, LF already dropped
    ExchangeStatus status;
    std::string text;
};

// Lets gtest name each parameter readably, with CR shown as \r.
void PrintTo(const ReplyCase& c, std::ostream* out) {
    std::string shown;
    for (const char ch : c.line) {
        shown += ch == '\r' ? std::string("\\r") : std::string(1, ch);
    }
    *out << '"' << shown << '"';
}

class ClassifyReplyTest : public ::testing::TestWithParam<ReplyCase> {};

// The trailing CR and the two characters before it are dropped, then the remainder is matched
// case-sensitively by prefix. For example, "READY\r" keeps only "REA", which matches no keyword
// and so counts as Data. Both "xx\r" and "\r" leave empty text.
TEST_P(ClassifyReplyTest, StripsCheckCharactersAndMatchesKeywordPrefixes) {
    const ReplyCase& c = GetParam();
    ReplyBuffer reply;
    std::memcpy(reply.replyText.data(), c.line.data(), c.line.size());
    reply.replyLength = static_cast<std::uint8_t>(c.line.size());
    EXPECT_EQ(ClassifyReply(reply), c.status);
    EXPECT_EQ(std::string(reply.replyText.data()), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ClassifyReplyTest,
    ::testing::Values(ReplyCase{"READYxx\r", StatusReady, "READY"},
                      ReplyCase{"READY to goxx\r", StatusReady, "READY to go"},
                      ReplyCase{"READY\r", StatusData, "REA"},  // no check characters
                      ReplyCase{"CLOSEDxx\r", StatusClosed, "CLOSED"},
                      ReplyCase{"Need CALxx\r", StatusNeedCal, "Need CAL"},
                      ReplyCase{"Errxx\r", StatusErr, "Err"},
                      ReplyCase{"Receivedxx\r", StatusReceived, "Received"},
                      ReplyCase{"Invalidxx\r", StatusInvalid, "Invalid"},
                      ReplyCase{"EXPxx\r", StatusExp, "EXP"},
                      ReplyCase{"Donexx\r", StatusDone, "Done"},
                      ReplyCase{"97xx\r", StatusData, "97"},
                      ReplyCase{"ready!xx\r", StatusData, "ready!"},  // case-sensitive
                      ReplyCase{"xx\r", StatusData, ""}, ReplyCase{"\r", StatusData, ""}));

}  // namespace
}  // namespace haldra::link
