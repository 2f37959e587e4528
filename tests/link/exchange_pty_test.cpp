// The exchange over a real pseudo-terminal against the simulated unit: what
// the link does with silence, late replies and a noisy or vanishing line.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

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

// Times one SendCommand on the steady clock, so a jump in wall-clock time cannot push a result
// outside the bounds the tests check.
Timed TimedSend(CommandExchange& exchange, std::string_view command) {
    const auto start = std::chrono::steady_clock::now();
    const ExchangeStatus status = exchange.SendCommand(command);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return {status, took.count()};
}

// Each test starts a fresh simulator and opens its slave pty, then configures the port, sets its
// timeouts and purges it, in that order. The exchange holds the port, so the port member must be
// declared before the exchange, as it is here.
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
    // The unlock and the profile announcement go first, and each is acknowledged as Received
    // before the step record is sent.
    EXPECT_EQ(exchange.SendCommand("PWD8096"), StatusReceived);
    EXPECT_EQ(exchange.SendCommand("SCD1"), StatusReceived);
    EXPECT_EQ(exchange.SendCommand(record), StatusReceived);
    EXPECT_EQ(simulator.ReceivedCommands().back(), record);
    ASSERT_EQ(simulator.StoredProfile().size(), 1u);
    // The stored fields hold the CR and LF bytes as values, so none of them was stripped or
    // translated on the way.
    EXPECT_EQ(simulator.StoredProfile()[0].exposureTenths, 0x0A0D);
    EXPECT_EQ(simulator.StoredProfile()[0].dwellTenths, 0x0D);
}

TEST_F(ExchangePtyTest, SilentUnitGivesNoResponseAfterTwoSends) {
    simulator.SetSilent(true);
    const Timed result = TimedSend(exchange, "GUS");
    EXPECT_EQ(result.status, StatusNoResponse);
    // The two sends together take at least 0.9 s, so the default wait per send is roughly half a
    // second or more.
    EXPECT_GE(result.seconds, 0.9);
    EXPECT_LE(result.seconds, 2.5);
    // The same command is sent twice and no more before the exchange gives up.
    EXPECT_EQ(simulator.ReceivedCommands(), (std::vector<std::string>{"GUS", "GUS"}));
}

TEST_F(ExchangePtyTest, LateReplyIsTakenAsTheAnswerToTheSecondSend) {
    // The 600 ms delay outlasts the first wait, so the exchange sends again. The late line then
    // arrives during the second wait and is accepted; the two frames show that the resend really
    // happened.
    simulator.SetReplyDelayMs(600);
    const Timed result = TimedSend(exchange, "GUS");
    EXPECT_EQ(result.status, StatusData);
    EXPECT_STREQ(exchange.replyText(), "64");
    EXPECT_GE(result.seconds, 0.5);
    EXPECT_LE(result.seconds, 1.5);
    EXPECT_EQ(simulator.FrameCount(), 2u);
}

// After the late reply is taken, the unit's answer to the repeated send is still on the line. The
// exchange must absorb it, or GIL would read 64. The frame count moving from 2 to 5 shows that the
// three later commands went out once each.
TEST_F(ExchangePtyTest, UnitBusyOnceDoesNotShiftLaterReplies) {
    // The first reply comes 600 ms late; the unit then answers the repeated
    // send too. That second line is owed, not the next command's reply.
    simulator.SetLateOnceMs(600);
    EXPECT_EQ(exchange.SendCommand("GUS"), StatusData);
    EXPECT_STREQ(exchange.replyText(), "64");
    EXPECT_EQ(simulator.FrameCount(), 2u);
    EXPECT_EQ(exchange.SendCommand("GIL"), StatusData);
    EXPECT_STREQ(exchange.replyText(), "50");
    EXPECT_EQ(exchange.SendCommand("SIL42"), StatusReceived);
    EXPECT_EQ(exchange.SendCommand("GIL"), StatusData);
    EXPECT_STREQ(exchange.replyText(), "42");
    EXPECT_EQ(simulator.FrameCount(), 5u);
}

// An overlong command or one with an embedded CR is refused before anything is written. Only GUS
// reaches the simulator.
TEST_F(ExchangePtyTest, CommandThatCannotBeSentAsAskedSendsNothing) {
    EXPECT_EQ(exchange.SendCommand(std::string(kMaxCommandLength + 1, 'A')), StatusNotSent);
    EXPECT_EQ(exchange.SendCommand("SIL4\r2"), StatusNotSent);
    EXPECT_EQ(exchange.SendCommand("GUS"), StatusData);
    EXPECT_EQ(simulator.ReceivedCommands(), std::vector<std::string>{"GUS"});
}

TEST_F(ExchangePtyTest, DeviceBytesCrossTheLineUnchanged) {
    // Junk in front of the reply holds 0xFF, which the port's line-error
    // marking doubles and must undo, and a zero byte.
    simulator.SetGarbage(true);
    EXPECT_EQ(exchange.SendCommand("GUS"), StatusData);
    const std::string_view text = exchange.replyBytes();
    // There are twelve junk bytes and then "64". replyBytes is checked here because the zero byte
    // would cut replyText short as a C string.
    ASSERT_EQ(text.size(), 14u);
    EXPECT_EQ(text.front(), '\xFF');
    EXPECT_NE(text.find('\0'), std::string_view::npos);
    EXPECT_EQ(text.substr(12), "64");
}

// One timing to try against a silent unit, with the number of sends it must make and the window
// its total time must fall in.
struct TimingCase {
    const char* name;
    ExchangeTiming timing;
    std::size_t sends;
    double minSeconds, maxSeconds;
};

TEST_F(ExchangePtyTest, SilenceFollowsTheGivenTiming) {
    simulator.SetSilent(true);
    const TimingCase cases[] = {
        {"one short attempt", {200, 100, 1}, 1, 0.09, 0.4},
        {"three short attempts", {200, 100, 3}, 3, 0.29, 0.8},
    };
    // FrameCount runs across the whole fixture, so each case counts only the frames added since
    // the previous case.
    std::size_t framesBefore = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case builds its own exchange on the shared port with the given timing. Its third
        // value matches the number of sends, and the lower time bound grows by about 0.1 s per
        // send.
        CommandExchange shortExchange(port, c.timing);
        const Timed result = TimedSend(shortExchange, "GUS");
        EXPECT_EQ(result.status, StatusNoResponse);
        EXPECT_GE(result.seconds, c.minSeconds);
        EXPECT_LE(result.seconds, c.maxSeconds);
        EXPECT_EQ(simulator.FrameCount() - framesBefore, c.sends);
        framesBefore = simulator.FrameCount();
    }
}

TEST_F(ExchangePtyTest, LfNoiseIsDropped) {
    // Stray LF bytes in the unit's output must not become empty replies or push answers onto the
    // wrong command.
    simulator.SetLfNoise(true);
    EXPECT_EQ(exchange.SendCommand("SIL42"), StatusReceived);
    EXPECT_EQ(exchange.SendCommand("GIL"), StatusData);
    EXPECT_STREQ(exchange.replyText(), "42");
    EXPECT_EQ(exchange.SendCommand("GUS"), StatusData);
    EXPECT_STREQ(exchange.replyText(), "64");
}

// For each fault the reply still classifies as Data, stays within kMaxReplyChars, and contains
// "64" somewhere in its raw bytes. Once the fault is off, GIL must get its own "50", which proves
// the bad line left nothing behind to shift later replies.
TEST_F(ExchangePtyTest, BadLinesStayBoundedAndTheNextExchangeIsInStep) {
    const std::vector<std::pair<const char*, std::function<void(bool)>>> faults = {
        {"overlong", [this](bool on) { simulator.SetOverlong(on); }},
        {"garbage", [this](bool on) { simulator.SetGarbage(on); }},
    };
    for (const auto& [name, setFault] : faults) {
        SCOPED_TRACE(name);
        setFault(true);
        EXPECT_EQ(exchange.SendCommand("GUS"), StatusData);
        EXPECT_LE(std::strlen(exchange.replyText()), kMaxReplyChars);
        EXPECT_NE(exchange.replyBytes().find("64"), std::string_view::npos);
        setFault(false);
        EXPECT_EQ(exchange.SendCommand("GIL"), StatusData);
        EXPECT_STREQ(exchange.replyText(), "50");
    }
}

// Only the front of an overlong line is kept, so the data at its start survives while the filler
// is cut.
TEST_F(ExchangePtyTest, OverlongReplyKeepsItsFirstCharacters) {
    simulator.SetOverlong(true);
    EXPECT_EQ(exchange.SendCommand("GUS"), StatusData);
    // 147 characters kept, the last two of them taken as check characters.
    EXPECT_EQ(std::string(exchange.replyText()), "64" + std::string(kMaxReplyChars - 4, '#'));
}

// The simulator's link is placed at com7 in the ports folder, so the port opens by number 7. Once
// the unit vanishes, each send fails in under 0.3 s instead of waiting out its timeouts. The same
// exchange works again only after the port is closed and the open sequence is run once more.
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
    // Reappear returns a new slave path and points the com7 link at it, so reopening by number
    // reaches the new node.
    EXPECT_EQ(std::filesystem::read_symlink(config.linkPath), slave);
    port.ClosePort();
    ASSERT_TRUE(RunOpenSequence(port, 7));
    EXPECT_EQ(exchange.SendCommand("GUS"), StatusData);
    EXPECT_STREQ(exchange.replyText(), "64");
}

}  // namespace
}  // namespace haldra::link
