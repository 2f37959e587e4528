#include "link/exchange_trace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace haldra::link {
namespace {

TEST(TraceText, FramesRepliesAndResults) {
    // Text frames as sent, without the CR.
    EXPECT_EQ(TraceFrameText("GUS5A\r"), "GUS5A");
    // The unlock code and its check digits never show.
    EXPECT_EQ(TraceFrameText("PWD809641\r"), "PWD******");
    // The binary step form in hex, zero bytes included.
    EXPECT_EQ(TraceFrameText(std::string_view("SCS\x00\x17\x00\x0A\x00\xD2\x00\x00" "AB\r", 14)),
              "53 43 53 00 17 00 0A 00 D2 00 00 41 42");
    // Whatever the unit sends cannot drive the reader's terminal.
    EXPECT_EQ(TraceLineText("64\x1b[2J\\\r"), "64\\x1B[2J\\x5C");
    EXPECT_EQ(StatusText(StatusData), "6 data");
    EXPECT_EQ(StatusText(StatusNoResponse), "39 no response");
}

TEST(ExchangeTraceFile, WritesEachLineAsItHappensForItsOwnerOnly) {
    char pattern[] = "/tmp/haldra-trace-XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(pattern);
    const std::string path = (folder / "trace.txt").string();
    ManualClock clock;
    clock.Advance(5000);  // the trace counts from its own start
    ExchangeTrace trace(path, clock);
    ASSERT_TRUE(trace.isOpen()) << trace.error();

    trace.FrameSent("GUS5A\r");
    clock.Advance(12);
    trace.LineReceived("64C1\r");
    trace.Result(StatusData);
    // Read while the trace is still open: nothing may wait in a buffer.
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_EQ(text.str(),
              "       0 ms > GUS5A\n"
              "      12 ms < 64C1\n"
              "      12 ms = 6 data\n");

    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::filesystem::remove_all(folder);
}

TEST(ExchangeTraceFile, SaysWhyItCannotBeOpened) {
    ManualClock clock;
    ExchangeTrace trace("/nonexistent-folder/trace.txt", clock);
    EXPECT_FALSE(trace.isOpen());
    EXPECT_EQ(trace.error(), "No such file or directory");
}

}  // namespace
}  // namespace haldra::link
