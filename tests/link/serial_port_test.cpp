#include "link/serial_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "link/exchange.h"
#include "link/port_map.h"
#include "tests/support/temp_config_home.h"

// The purge is the one step of the open sequence that a pseudo-terminal
// never fails; this binary's own tcflush can be told to. Its read and write
// count the calls on one watched descriptor, and its read can hand over
// bytes that a pseudo-terminal never produces (line-error marks).
namespace {
std::atomic<bool> failNextFlush{false};
std::atomic<int> watchedFd{-1};
std::atomic<int> readCalls{0}, writeCalls{0};
std::string injectedInput;  // taken instead of the device's bytes
}  // namespace

extern "C" int tcflush(int fd, int queues) {
    if (failNextFlush.exchange(false)) {
        errno = EIO;
        return -1;
    }
    return ::ioctl(fd, TCFLSH, queues);
}

extern "C" ssize_t write(int fd, const void* data, size_t size) {
    if (fd == watchedFd) {
        ++writeCalls;
    }
    return ::syscall(SYS_write, fd, data, size);
}

extern "C" ssize_t read(int fd, void* buffer, size_t size) {
    if (fd != watchedFd) {
        return ::syscall(SYS_read, fd, buffer, size);
    }
    ++readCalls;
    if (injectedInput.empty()) {
        return ::syscall(SYS_read, fd, buffer, size);
    }
    const std::size_t count = std::min(size, injectedInput.size());
    std::memcpy(buffer, injectedInput.data(), count);
    injectedInput.erase(0, count);
    return static_cast<ssize_t>(count);
}

namespace haldra::link {
namespace {

// A pseudo-terminal pair; the test plays the device on the master side.
struct Pty {
    Pty() {
        char name[256];
        if (::openpty(&master, &slave, name, nullptr, nullptr) == 0) {
            slavePath = name;
            ::close(slave);
        }
    }
    ~Pty() {
        if (master >= 0) {
            ::close(master);
        }
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    int master = -1, slave = -1;
    std::string slavePath;
};

// The descriptor this process has open on path, or -1.
int DescriptorOf(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
        std::error_code linkError;
        if (fs::read_symlink(entry.path(), linkError) == path) {
            return std::stoi(entry.path().filename().string());
        }
    }
    return -1;
}

class SerialPortTest : public ::testing::Test {};

TEST_F(SerialPortTest, OpensAndConfiguresAPseudoTerminal) {
    Pty pty;
    ASSERT_FALSE(pty.slavePath.empty());

    SerialPort port;
    ASSERT_TRUE(port.OpenPort(pty.slavePath));
    EXPECT_TRUE(port.isOpen());
    // A pseudo-terminal has no modem lines; that must not fail the set-up.
    EXPECT_TRUE(port.ConfigurePort());
    EXPECT_TRUE(port.SetPortTimeouts());
    EXPECT_TRUE(port.PurgePort());
    EXPECT_TRUE(port.isConfigured());
    EXPECT_EQ(port.lastError(), PortError::None);

    // The master reads back the slave's settings: what the unit sees.
    termios line{};
    ASSERT_EQ(::tcgetattr(pty.master, &line), 0);
    EXPECT_EQ(::cfgetispeed(&line), B19200);
    EXPECT_EQ(::cfgetospeed(&line), B19200);
    EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(line.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u) << "parity, 2 stop bits or RTS/CTS";
    EXPECT_EQ(line.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
    EXPECT_EQ(line.c_iflag & (IXON | IXOFF | IXANY), 0u) << "XON/XOFF";
    EXPECT_EQ(line.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | IGNPAR), 0u) << "bytes altered";
    EXPECT_EQ(line.c_iflag & (INPCK | PARMRK), static_cast<tcflag_t>(INPCK | PARMRK))
        << "line errors must be marked";
    EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u) << "not raw";
    EXPECT_EQ(line.c_oflag & OPOST, 0u) << "output post-processing";
    EXPECT_EQ(line.c_cc[VMIN], 0);
    EXPECT_EQ(line.c_cc[VTIME], 0);

    port.ClosePort();
    EXPECT_FALSE(port.isOpen());
    EXPECT_FALSE(port.isConfigured());
}

TEST_F(SerialPortTest, PortHeldByAnotherOpenerIsRefusedWithTheReason) {
    Pty pty;
    SerialPort first, second;
    ASSERT_TRUE(first.OpenPort(pty.slavePath));
    // TIOCEXCL alone lets root in; these tests may well run as root.
    EXPECT_FALSE(second.OpenPort(pty.slavePath));
    EXPECT_EQ(second.lastError(), PortError::InUse);
    EXPECT_EQ(second.lastErrorText(), "in use by another program");
    first.ClosePort();
    EXPECT_TRUE(second.OpenPort(pty.slavePath));
    EXPECT_EQ(second.lastError(), PortError::None);
}

TEST_F(SerialPortTest, PortHeldByATerminalProgramIsRefusedEvenToRoot) {
    // A terminal program takes the device with TIOCEXCL and no lock; root
    // gets past TIOCEXCL, and would then read the unit's replies too.
    Pty pty;
    const int terminal = ::open(pty.slavePath.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(::ioctl(terminal, TIOCEXCL), 0);
    SerialPort port;
    EXPECT_FALSE(port.OpenPort(pty.slavePath));
    EXPECT_EQ(port.lastError(), PortError::InUse);
    EXPECT_NE(port.lastErrorAdvice().find("in use by another program"), std::string::npos);
    EXPECT_FALSE(port.isOpen());
    // The pty keeps the flag after a close; a serial device would not.
    ::ioctl(terminal, TIOCNXCL);
    ::close(terminal);
    EXPECT_TRUE(port.OpenPort(pty.slavePath)) << port.lastErrorText();
}

TEST_F(SerialPortTest, FailedPurgeLeavesThePortFree) {
    Pty pty;
    SerialPort port;
    failNextFlush = true;
    EXPECT_FALSE(RunOpenSequence(port, pty.slavePath));
    EXPECT_FALSE(port.isOpen());
    SerialPort next;
    EXPECT_TRUE(RunOpenSequence(next, pty.slavePath)) << next.lastErrorText();
}

TEST_F(SerialPortTest, FailuresReportAndLeaveThePortClosed) {
    testing::TempConfigHome home;
    SerialPort port;
    EXPECT_FALSE(port.OpenPort("/nonexistent/ttyS99"));
    EXPECT_EQ(port.lastError(), PortError::OpenFailed);
    EXPECT_EQ(port.lastErrorText(), "No such file or directory");
    EXPECT_FALSE(port.OpenPort("COM6"));
    EXPECT_EQ(port.lastErrorText(), "no such port");
    EXPECT_EQ(port.lastErrorAdvice().find("is gone"), std::string::npos) << port.lastErrorAdvice();
    EXPECT_NE(port.lastErrorAdvice().find("There is no port COM6"), std::string::npos);
    // The empty port list: Connect has no name to open.
    EXPECT_FALSE(RunOpenSequence(port, 0));
    EXPECT_EQ(port.lastError(), PortError::NoPort);
    const std::string advice = port.lastErrorAdvice();
    for (const std::string& part :
         {std::string("No serial port was found. Plug the adapter in"), DeviceMapFolder(),
          std::string("--simulator")}) {
        EXPECT_NE(advice.find(part), std::string::npos) << part << " in " << advice;
    }

    // Not a terminal: reading the line settings fails.
    ASSERT_TRUE(port.OpenPort("/dev/null"));
    EXPECT_FALSE(port.ConfigurePort());
    EXPECT_FALSE(port.isOpen());
    EXPECT_EQ(port.lastError(), PortError::SetUpFailed);
    EXPECT_EQ(port.setUpFailure().text, "GetCommState Error");
    EXPECT_EQ(port.setUpFailure().caption, "Error");
    EXPECT_EQ(port.lastErrorText(), "GetCommState Error (Inappropriate ioctl for device)");
    // The next open starts with a clean slate.
    ASSERT_TRUE(port.OpenPort("/dev/null"));
    EXPECT_EQ(port.lastError(), PortError::None);
    EXPECT_TRUE(port.setUpFailure().text.empty());
}

TEST_F(SerialPortTest, ExchangeOnAClosedOrVanishedPortFailsAtOnce) {
    SerialPort port;
    CommandExchange exchange(port);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(exchange.SendCommand("GUS"), StatusNoResponse);

    auto pty = std::make_unique<Pty>();
    ASSERT_TRUE(port.OpenPort(pty->slavePath) && port.ConfigurePort() && port.SetPortTimeouts());
    pty.reset();  // the device goes away
    EXPECT_EQ(exchange.SendCommand("GUS"), StatusNoResponse);
    EXPECT_TRUE(port.hasFailed());
    EXPECT_EQ(exchange.SendCommand("GUS"), StatusNoResponse);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
}

// What the port makes of the bytes the kernel hands over with PARMRK set.
struct MarkCase {
    const char* name;
    std::string raw;
    std::string decoded;  // up to the line error, if there is one
    bool lineError;
};

TEST_F(SerialPortTest, A0xFFByteIsReadWholeOneByteAtATime) {
    Pty pty;
    SerialPort port;
    ASSERT_TRUE(RunOpenSequence(port, pty.slavePath));
    // The driver hands a 0xFF from the line on as a doubled pair.
    ASSERT_EQ(::write(pty.master, "\xFF" "A", 2), 2);
    std::uint8_t byte = 0;
    std::size_t got = 0;
    // Read as the exchange reads, a byte at a time: the pair is one byte,
    // not an empty read that a caller at the end of its window takes for
    // silence.
    ASSERT_EQ(port.Read(&byte, 1, 200, got), ReadOutcome::Bytes);
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(byte, 0xFF);
    ASSERT_EQ(port.Read(&byte, 1, 0, got), ReadOutcome::Bytes);
    EXPECT_EQ(byte, 'A');
    EXPECT_FALSE(port.hasFailed());
}

class WatchedPortTest : public SerialPortTest {
  protected:
    void SetUp() override {
        SerialPortTest::SetUp();
        ASSERT_TRUE(RunOpenSequence(port, pty.slavePath));
        watchedFd = DescriptorOf(pty.slavePath);
        ASSERT_GE(watchedFd, 0);
    }
    void TearDown() override {
        watchedFd = -1;
        injectedInput.clear();
        SerialPortTest::TearDown();
    }
    // Returns once the port has all of bytes queued.
    void UnitSends(std::string_view bytes) {
        ASSERT_EQ(::write(pty.master, bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        int queued = 0;
        while (::ioctl(watchedFd, FIONREAD, &queued) == 0 &&
               static_cast<std::size_t>(queued) < bytes.size() &&
               std::chrono::steady_clock::now() < deadline) {
        }
    }

    Pty pty;
    SerialPort port;
    CommandExchange exchange{port};
};

TEST_F(WatchedPortTest, FrameGoesOutInOneWriteAndAWaitingReplyComesInOneRead) {
    UnitSends("64C1\rREADY3F\r");
    readCalls = writeCalls = 0;
    EXPECT_EQ(exchange.SendCommand("GUS"), StatusData);
    EXPECT_STREQ(exchange.replyText(), "64");
    EXPECT_EQ(writeCalls, 1);
    EXPECT_EQ(readCalls, 1);
    char heard[16] = {};
    EXPECT_EQ(::read(pty.master, heard, sizeof heard), 6);
    EXPECT_STREQ(heard, "GUSFA\r");

    // The line after the CR was read with the first; it is the next reply.
    EXPECT_EQ(exchange.SendCommand("CONN"), StatusReady);
    EXPECT_EQ(readCalls, 1);
}

TEST_F(WatchedPortTest, LineErrorAfterAWholeReplyFailsOnlyTheNextExchange) {
    // The reply, then a byte with a framing error, read together.
    injectedInput = std::string("64C1\r\xFF\x00\x00", 8);
    UnitSends("x");  // wakes the wait; the injected bytes are read instead
    EXPECT_EQ(exchange.SendCommand("GUS"), StatusData);
    EXPECT_STREQ(exchange.replyText(), "64");
    EXPECT_EQ(exchange.SendCommand("GUS"), StatusNoResponse);
    EXPECT_TRUE(port.hasFailed());
}

TEST(LineMarkDecoder, UndoesDoubledMarksAndStopsAtLineErrors) {
    const MarkCase cases[] = {
        {"plain bytes", std::string("64xx\r\0\x7F", 7), std::string("64xx\r\0\x7F", 7), false},
        {"a real 0xFF", "A\xFF\xFF" "B", "A\xFF" "B", false},
        // A framing error on the 0x00 of "6\0 4..." (a break looks alike).
        {"framing error", std::string("6\xFF\x00\x00 4xx\r", 9), "6", true},
        {"parity error", std::string("\xFF\x00" "A", 3), "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LineMarkDecoder decoder;
        std::string decoded;
        bool lineError = false;
        for (const char raw : c.raw) {
            std::uint8_t byte = 0;
            const auto result = decoder.Feed(static_cast<std::uint8_t>(raw), byte);
            if (result == LineMarkDecoder::Result::LineError) {
                lineError = true;
                break;
            }
            if (result == LineMarkDecoder::Result::Byte) {
                decoded += static_cast<char>(byte);
            }
        }
        EXPECT_EQ(decoded, c.decoded);
        EXPECT_EQ(lineError, c.lineError);
    }
}

}  // namespace
}  // namespace haldra::link
