#include "link/serial_port.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "link/exchange.h"
#include "link/port_message.h"

namespace haldra::link {
namespace {

struct CapturedMessage {
    std::string text, caption;
    MessageIcon icon;
};

class SerialPortTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetPortMessageSink(
            [this](const std::string& text, const std::string& caption, MessageIcon icon) {
                messages.push_back({text, caption, icon});
            });
    }
    void TearDown() override { SetPortMessageSink(nullptr); }

    std::vector<CapturedMessage> messages;
};

TEST_F(SerialPortTest, OpensAndConfiguresAPseudoTerminal) {
    int master = -1, slave = -1;
    char name[256];
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);

    SerialPort port;
    ASSERT_TRUE(port.OpenPort(name));
    EXPECT_TRUE(port.isOpen());
    // A pseudo-terminal has no modem lines; that must not fail the set-up.
    EXPECT_TRUE(port.ConfigurePort());
    EXPECT_TRUE(port.SetPortTimeouts());
    EXPECT_TRUE(port.PurgePort());
    EXPECT_TRUE(port.isConfigured());
    EXPECT_TRUE(messages.empty());

    // The line settings belong to the device: read them back through the
    // slave opened before the port was.
    termios line{};
    ASSERT_EQ(::tcgetattr(slave, &line), 0);
    EXPECT_EQ(::cfgetispeed(&line), B19200);
    EXPECT_EQ(::cfgetospeed(&line), B19200);
    EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(line.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u) << "8N1, no hardware flow control";
    EXPECT_EQ(line.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
    EXPECT_EQ(line.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP), 0u)
        << "no software flow control, bytes untranslated";
    EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u) << "raw";
    EXPECT_EQ(line.c_oflag & OPOST, 0u);

    port.ClosePort();
    EXPECT_FALSE(port.isOpen());
    EXPECT_FALSE(port.isConfigured());
    ::close(slave);
    ::close(master);
}

TEST_F(SerialPortTest, FailuresReportAndLeaveThePortClosed) {
    SerialPort port;
    EXPECT_FALSE(port.OpenPort("/nonexistent/ttyS99"));
    EXPECT_FALSE(port.OpenPort(""));
    EXPECT_FALSE(RunOpenSequence(port, 0));
    EXPECT_TRUE(messages.empty());  // a failed open shows nothing itself

    // Not a terminal: reading the line settings fails.
    ASSERT_TRUE(port.OpenPort("/dev/null"));
    EXPECT_FALSE(port.ConfigurePort());
    EXPECT_FALSE(port.isOpen());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "GetCommState Error");
    EXPECT_EQ(messages[0].caption, "Error");
    EXPECT_EQ(messages[0].icon, MessageIcon::Error);
}

TEST_F(SerialPortTest, ExchangeOnAClosedOrVanishedPortFailsAtOnce) {
    SerialPort port;
    CommandExchange exchange(port);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(exchange.SendCommand("GUS"), StatusNoResponse);

    int master = -1, slave = -1;
    char name[256];
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    ::close(slave);
    ASSERT_TRUE(port.OpenPort(name) && port.ConfigurePort() && port.SetPortTimeouts());
    ::close(master);  // the device goes away
    EXPECT_EQ(exchange.SendCommand("GUS"), StatusNoResponse);
    EXPECT_TRUE(port.hasFailed());
    EXPECT_EQ(exchange.SendCommand("GUS"), StatusNoResponse);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
}

}  // namespace
}  // namespace haldra::link
