// The exchange over a real pseudo-terminal against the simulated unit: what
// the link does with silence, late replies and a noisy or vanishing line.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "link/exchange.h"
#include "link/serial_port.h"
#include "sim/simulator.h"
#include "tests/support/temp_config_home.h"

namespace haldra::link {
namespace {

using sim::Simulator;

// Seconds the exchange took, next to its status.
struct Timed {
    ExchangeStatus status;
    double seconds;
};

Timed TimedSend(CommandExchange& exchange, std::string_view command) {
    const auto start = std::chrono::steady_clock::now();
    const ExchangeStatus status = exchange.SendCommand(command);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return {status, took.count()};
}

class ExchangePtyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(simulator.Start(error)) << error;
        ASSERT_TRUE(port.OpenPort(simulator.slavePath()));
        ASSERT_TRUE(port.ConfigurePort() && port.SetPortTimeouts() && port.PurgePort());
    }

    Simulator simulator;
    SerialPort port;
    CommandExchange exchange{port};
};

TEST_F(ExchangePtyTest, AnsweredExchangesCarryTheReplyText) {
    EXPECT_EQ(exchange.SendCommand("CONN"), StatusReady);
    EXPECT_STREQ(exchange.replyText(), "READY");
    EXPECT_EQ(exchange.SendCommand("GUS"), StatusData);
    EXPECT_STREQ(exchange.replyText(), "64");
    EXPECT_EQ(exchange.SendCommand("SIL200"), StatusInvalid);

    // CR, LF and zero bytes inside a step record must cross the pty untouched.
    const std::string record("SCS\x00\x0D\x0A\x0D\x00\x00\x00\x00", 11);
    EXPECT_EQ(exchange.SendCommand("PWD8096"), StatusReceived);
    EXPECT_EQ(exchange.SendCommand("SCD1"), StatusReceived);
    EXPECT_EQ(exchange.SendCommand(record), StatusReceived);
    EXPECT_EQ(simulator.ReceivedCommands().back(), record);
    ASSERT_EQ(simulator.StoredProfile().size(), 1u);
    EXPECT_EQ(simulator.StoredProfile()[0].exposureTenths, 0x0A0D);
    EXPECT_EQ(simulator.StoredProfile()[0].dwellTenths, 0x0D);
}

TEST_F(ExchangePtyTest, SilentUnitGivesNoResponseAfterTwoSends) {
    simulator.SetSilent(true);
    const Timed result = TimedSend(exchange, "GUS");
    EXPECT_EQ(result.status, StatusNoResponse);
    EXPECT_GE(result.seconds, 0.9);
    EXPECT_LE(result.seconds, 2.5);
    EXPECT_EQ(simulator.ReceivedCommands(), (std::vector<std::string>{"GUS", "GUS"}));
}

TEST_F(ExchangePtyTest, LateReplyIsTakenAsTheAnswerToTheSecondSend) {
    simulator.SetReplyDelayMs(600);
    const Timed result = TimedSend(exchange, "GUS");
    EXPECT_EQ(result.status, StatusData);
    EXPECT_STREQ(exchange.replyText(), "64");
    EXPECT_GE(result.seconds, 0.5);
    EXPECT_LE(result.seconds, 1.5);
    EXPECT_EQ(simulator.FrameCount(), 2u);
}

TEST_F(ExchangePtyTest, LfNoiseIsDropped) {
    simulator.SetLfNoise(true);
    EXPECT_EQ(exchange.SendCommand("SIL42"), StatusReceived);
    EXPECT_EQ(exchange.SendCommand("GIL"), StatusData);
    EXPECT_STREQ(exchange.replyText(), "42");
    EXPECT_EQ(exchange.SendCommand("GUS"), StatusData);
    EXPECT_STREQ(exchange.replyText(), "64");
}

TEST_F(ExchangePtyTest, BadLinesStayBoundedAndTheNextExchangeIsInStep) {
    struct Fault {
        const char* name;
        std::function<void(bool)> set;
        std::string reply;  // what is kept of the bad line
    };
    const Fault faults[] = {
        // "64" padded to 300 characters: its first 147 are kept, and the
        // last two of those are taken for the check characters.
        {"overlong", [this](bool on) { simulator.SetOverlong(on); },
         "64" + std::string(kMaxReplyChars - 4, '#')},
        {"garbage", [this](bool on) { simulator.SetGarbage(on); }, ""},
    };
    for (const auto& [name, setFault, reply] : faults) {
        SCOPED_TRACE(name);
        setFault(true);
        EXPECT_EQ(exchange.SendCommand("GUS"), StatusData);
        EXPECT_LE(std::strlen(exchange.replyText()), kMaxReplyChars);
        if (!reply.empty()) {
            EXPECT_EQ(exchange.replyText(), reply);
        }
        setFault(false);
        EXPECT_EQ(exchange.SendCommand("GIL"), StatusData);
        EXPECT_STREQ(exchange.replyText(), "50");
    }
}

TEST_F(ExchangePtyTest, TimingSetsTheReplyWindowAndTheAttempts) {
    struct Case {
        const char* what;
        ExchangeTiming timing;
        int replyDelayMs;  // -1: the unit stays silent
        ExchangeStatus status;
        std::size_t frames;
        double minSeconds, maxSeconds;
    };
    const Case cases[] = {
        {"three short windows", {200, 100, 3}, -1, StatusNoResponse, 3, 0.25, 1.0},
        {"one window long enough for a late reply", {200, 1000, 1}, 600, StatusData, 1, 0.5, 1.0},
        {"one window too short", {200, 200, 1}, 600, StatusNoResponse, 1, 0.15, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        simulator.SetSilent(c.replyDelayMs < 0);
        simulator.SetReplyDelayMs(c.replyDelayMs < 0 ? 0 : c.replyDelayMs);
        CommandExchange timed(port, c.timing);
        const std::size_t framesBefore = simulator.FrameCount();
        const Timed result = TimedSend(timed, "GUS");
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(simulator.FrameCount() - framesBefore, c.frames);
        EXPECT_GE(result.seconds, c.minSeconds);
        EXPECT_LE(result.seconds, c.maxSeconds);
        // A reply that came too late must not be taken for the next one.
        simulator.SetSilent(false);
        simulator.SetReplyDelayMs(0);
        port.PurgePort();
        std::this_thread::sleep_for(std::chrono::milliseconds(c.replyDelayMs > 0 ? 500 : 0));
        port.PurgePort();
    }
}

TEST(ExchangePtyVanishTest, VanishedDeviceFailsAtOnceUntilItIsOpenedAgain) {
    haldra::testing::TempConfigHome home;
    sim::SimulatorConfig config;
    config.linkPath = (home.portsFolder() / "com7").string();
    Simulator simulator(config);
    std::string error;
    ASSERT_TRUE(simulator.Start(error)) << error;

    SerialPort port;
    ASSERT_TRUE(RunOpenSequence(port, 7));
    CommandExchange exchange(port);
    EXPECT_EQ(exchange.SendCommand("GUS"), StatusData);

    simulator.Vanish();
    for (int i = 0; i < 3; ++i) {
        const Timed result = TimedSend(exchange, "GUS");
        EXPECT_EQ(result.status, StatusNoResponse);
        EXPECT_LT(result.seconds, 0.3);
    }

    const std::string slave = simulator.Reappear();
    ASSERT_FALSE(slave.empty());
    EXPECT_EQ(std::filesystem::read_symlink(config.linkPath), slave);
    port.ClosePort();
    ASSERT_TRUE(RunOpenSequence(port, 7));
    EXPECT_EQ(exchange.SendCommand("GUS"), StatusData);
    EXPECT_STREQ(exchange.replyText(), "64");
}

}  // namespace
}  // namespace haldra::link
