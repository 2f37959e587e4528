/*
 * Tests FrameReader and EncodeReply. FrameReader cuts a serial byte stream into received frames,
 * each marked valid or not. EncodeReply builds a reply line and can add line faults to it.
 * Expected bytes come from the link code's own BuildFrame, so both sides share one frame format.
 */
#include "sim/line_codec.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "link/frame.h"

namespace haldra::sim {
namespace {

// A frame exactly as the program puts it on the wire.
std::string WireFrame(std::string_view command) {
    link::FrameBytes frame;
    // BuildFrame reports whether it built a binary frame, and FrameLength needs that flag to know
    // where the frame ends.
    const bool binary = link::BuildFrame(command, frame);
    return {reinterpret_cast<const char*>(frame.data()), link::FrameLength(frame, binary)};
}

std::string WithoutLf(std::string text) {
    // Strips every LF so a noisy reply can be compared with the plain one.
    text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
    return text;
}

// A step record with CR, LF and zero bytes inside its payload.
const std::string kAwkwardRecord("SCS\x00\x0D\x0A\x0A\x00\x0D\x00\x32", 11);

TEST(FrameReaderTest, CutsTextAndBinaryFramesAndChecksThem) {
    FrameReader reader;
    // Stray LFs between frames are skipped. "GUS00\r" is a text frame whose last two characters
    // fail the check, so it comes out as GUS but invalid.
    const std::string stream =
        "\n" + WireFrame("GUS") + "\n" + WireFrame(kAwkwardRecord) + "GUS00\r" + WireFrame("SIL42");
    const std::vector<std::pair<std::string, bool>> expected = {
        {"GUS", true}, {kAwkwardRecord, true}, {"GUS", false}, {"SIL42", true}};

    // Byte by byte, as a serial line may deliver it, and all at once.
    std::vector<ReceivedFrame> trickled;
    for (const char byte : stream) {
        for (auto& frame : reader.Feed(std::string_view(&byte, 1))) {
            trickled.push_back(std::move(frame));
        }
    }
    // The same reader is reused for the whole stream after the byte-by-byte run, so the trickle
    // must leave no partial frame behind.
    for (const auto& frames : {trickled, reader.Feed(stream)}) {
        ASSERT_EQ(frames.size(), expected.size());
        for (std::size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].command, expected[i].first) << i;
            EXPECT_EQ(frames[i].valid, expected[i].second) << i;
        }
    }
}

TEST(FrameReaderTest, MalformedFramesAreRejectedAndTheNextFrameIsReadCleanly) {
    // The awkward record's frame cut after 13 bytes, with 'X' where its end is expected.
    const std::string binaryWithoutCr = WireFrame(kAwkwardRecord).substr(0, 13) + "X";
    for (const std::string& bad :
         {std::string("\r"), std::string("A\r"), std::string(200, 'A') + "\r", binaryWithoutCr,
          std::string("GUSfa\r")}) {
        SCOPED_TRACE(bad.substr(0, 20));
        FrameReader reader;
        const auto frames = reader.Feed(bad + WireFrame("GUS"));
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_FALSE(frames[0].valid);
        // An overlong command is kept to at most 48 characters in the rejected frame.
        EXPECT_LE(frames[0].command.size(), 48u);
        EXPECT_TRUE(frames[1].valid);
        EXPECT_EQ(frames[1].command, "GUS");
    }
}

TEST(EncodeReplyTest, ReplyLineCarriesTheTextsCrcLikeAFrame) {
    EXPECT_EQ(EncodeReply("Received", {}), WireFrame("Received"));
    // Empty text still gets its two check characters and the CR.
    EXPECT_EQ(EncodeReply("", {}), "00\r");
}

TEST(EncodeReplyTest, LineFaultsKeepOneLineWhoseTextSurvives) {
    const std::string plain = WireFrame("82");

    const std::string noisy = EncodeReply("82", {.lfNoise = true});
    EXPECT_EQ(WithoutLf(noisy), plain);
    EXPECT_EQ(noisy.front(), '\n');
    EXPECT_EQ(noisy.back(), '\n');
    // LF noise adds at least four LFs, one at each end, and removing them gives back the plain
    // line.
    EXPECT_GE(std::count(noisy.begin(), noisy.end(), '\n'), 4);

    const std::string junk = EncodeReply("82", {.garbage = true});
    ASSERT_GT(junk.size(), plain.size());
    EXPECT_TRUE(junk.ends_with(plain));
    const std::string prefix = junk.substr(0, junk.size() - plain.size());
    // The garbage prefix holds no line ending, so it joins the reply line, and on its own it
    // classifies as data.
    EXPECT_EQ(prefix.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(link::ClassifyText(prefix), link::StatusData);

    const std::string longLine = EncodeReply("82", {.overlong = true});
    // The overlong reply starts with "82#", has kOverlongReplyChars + 3 characters in all, and has
    // its only CR as the last one.
    EXPECT_EQ(longLine.size(), static_cast<std::size_t>(kOverlongReplyChars) + 3);
    EXPECT_TRUE(longLine.starts_with("82#"));
    EXPECT_EQ(longLine.find('\r'), longLine.size() - 1);
}

}  // namespace
}  // namespace haldra::sim
