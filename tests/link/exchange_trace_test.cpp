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
    // The unlock code and its check digits never show, however the unit
    // might be asked for it.
    for (const auto& [frame, shown] : {std::pair{"PWD809641\r", "PWD******"},
                                       {" PWD809641\r", " PWD******"},
                                       {"pwd809641\r", "pwd******"},
                                       {"\tPwD8096\r", "\\x09PwD****"},
                                       {"PW12\r", "PW12"}}) {
        EXPECT_EQ(TraceFrameText(frame), shown) << frame;
    }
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

TEST(ExchangeTraceFile, AnOldFileIsNarrowedAndALinkIsNotFollowed) {
    char pattern[] = "/tmp/haldra-trace-XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(pattern);
    const auto mode = [](const std::filesystem::path& path) {
        struct stat info {};
        return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0u;
    };
    ManualClock clock;

    const std::filesystem::path old = folder / "old.txt";
    std::ofstream(old) << "last week's trace\n";
    ::chmod(old.c_str(), 0644);
    {
        ExchangeTrace trace(old.string(), clock);
        ASSERT_TRUE(trace.isOpen()) << trace.error();
    }
    EXPECT_EQ(mode(old), 0600u);
    EXPECT_EQ(std::filesystem::file_size(old), 0u);

    // A link planted where the trace goes must not empty what it points at.
    const std::filesystem::path precious = folder / "precious.txt";
    const std::filesystem::path link = folder / "trace.txt";
    std::ofstream(precious) << "keep me\n";
    std::filesystem::create_symlink(precious, link);
    ExchangeTrace refused(link.string(), clock);
    EXPECT_FALSE(refused.isOpen());
    EXPECT_EQ(refused.error(), "it is a symbolic link");
    EXPECT_EQ(std::filesystem::file_size(precious), 8u);
    std::filesystem::remove_all(folder);
}

TEST(ExchangeTraceFile, AWriteFailureIsToldOnceAndDevicesKeepTheirMode) {
    struct stat before {}, after {};
    ASSERT_EQ(::stat("/dev/null", &before), 0);
    {
        ManualClock clock;
        ExchangeTrace discarded("/dev/null", clock);
        EXPECT_TRUE(discarded.isOpen()) << discarded.error();
    }
    ASSERT_EQ(::stat("/dev/null", &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);

    ManualClock clock;
    ExchangeTrace full("/dev/full", clock);  // every write: no space left
    ASSERT_TRUE(full.isOpen()) << full.error();
    ::testing::internal::CaptureStderr();
    full.FrameSent("GUSFA\r");
    full.LineReceived("64C1\r");
    full.Result(StatusData);
    const std::string told = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(told, "The trace /dev/full cannot be written (No space left on device); it ends here.\n");
    EXPECT_EQ(full.error(), "No space left on device");
}

TEST(ExchangeTraceFile, SaysWhyItCannotBeOpened) {
    ManualClock clock;
    ExchangeTrace trace("/nonexistent-folder/trace.txt", clock);
    EXPECT_FALSE(trace.isOpen());
    EXPECT_EQ(trace.error(), "No such file or directory");
}

}  // namespace
}  // namespace haldra::link
