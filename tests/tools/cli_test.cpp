// haldra-cli as a script uses it: one line per command, exit status by
// outcome.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "link/serial_port.h"
#include "sim/simulator.h"
#include "tests/support/temp_config_home.h"

namespace haldra::testing {
namespace {

struct CliRun {
    int exitCode = -1;
    std::string out;
};

// Stdout only, or with withErrors stderr after it.
CliRun RunCli(const std::string& arguments, bool withErrors = false) {
    CliRun run;
    const std::string command = std::string(HALDRA_CLI_PROGRAM) + " " + arguments +
                                (withErrors ? " 2>&1" : " 2>/dev/null");
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return run;
    }
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        run.out += buffer;
    }
    const int status = ::pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

class CliTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sim::SimulatorConfig config;
        std::filesystem::create_directories(home.portsFolder());
        config.linkPath = (home.portsFolder() / "com7").string();
        unit = std::make_unique<sim::Simulator>(config);
        std::string error;
        ASSERT_TRUE(unit->Start(error)) << error;
    }

    TempConfigHome home;
    std::unique_ptr<sim::Simulator> unit;
};

TEST_F(CliTest, PrintsStatusAndReplyPerCommand) {
    const CliRun run = RunCli("--port COM7 CONN GUS SIL42 SIL500");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "2\tREADY\n6\t64\n7\tReceived\n8\tInvalid\n");
    EXPECT_EQ(unit->ReceivedCommands().back(), "SIL500");

    const CliRun byPath = RunCli("--port " + unit->slavePath() + " GIL");
    EXPECT_EQ(byPath.out, "6\t42\n");
}

TEST_F(CliTest, ExitStatusTellsSilenceAndUsageErrorsApart) {
    unit->SetSilentFor({"GUS"});
    const CliRun silent = RunCli("--port COM7 GIL GUS");
    EXPECT_EQ(silent.exitCode, 1);
    EXPECT_EQ(silent.out, "6\t50\n39\t\n");

    EXPECT_EQ(RunCli("--port COM8 GUS").exitCode, 2);  // not in the port list
    EXPECT_EQ(RunCli("--port COM7").exitCode, 2);      // no command
    EXPECT_EQ(RunCli("--frobnicate").exitCode, 2);
    EXPECT_EQ(RunCli("--port COM7 'BAD\\x4'").exitCode, 2);

    const CliRun list = RunCli("--list");
    EXPECT_EQ(list.exitCode, 0);
    EXPECT_NE(list.out.find("COM7\t" + (home.portsFolder() / "com7").string() + "\n"),
              std::string::npos);
}

TEST_F(CliTest, EveryCommandGetsItsOwnReplyAfterTheUnitWasBusyOnce) {
    unit->SetLateOnceMs(600);  // "GUS" answered late, and its repeat too
    const CliRun run = RunCli("--port COM7 GUS GIL GTM SIL42 GIL");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "6\t64\n6\t50\n6\t50\n7\tReceived\n6\t42\n");
}

TEST_F(CliTest, CommandsThatWouldReachTheUnitAlteredAreRefused) {
    const struct {
        std::string argument;
        std::string reason;
    } cases[] = {
        {"'SIL4\\x0D2'", "holds a CR, LF or zero byte"},
        {"'GUS\\x0A'", "holds a CR, LF or zero byte"},
        {"'G\\x00US'", "holds a CR, LF or zero byte"},
        {std::string(47, 'A'), "longer than 46 characters"},
        {"'SCS\\x01'", "exactly 11 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        const CliRun run = RunCli("--port COM7 GUS " + c.argument, true);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.out.find("cannot be sent: "), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(c.reason), std::string::npos) << run.out;
    }
    EXPECT_EQ(unit->FrameCount(), 0u);
}

TEST_F(CliTest, RepliesAreShownWithControlBytesEscaped) {
    unit->ForceReplies("\x1B]0;owned\x07\x1B[2J\\\x9B", 1);
    const CliRun run = RunCli("--port COM7 GUS");
    EXPECT_EQ(run.out, "6\t\\x1B]0;owned\\x07\\x1B[2J\\\\\\x9B\n");
}

TEST_F(CliTest, PortHeldByAnotherProgramIsNamedAsTheReason) {
    link::SerialPort holder;
    ASSERT_TRUE(holder.OpenPort(unit->slavePath()));
    const CliRun run = RunCli("--port COM7 GUS", true);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.out.find("in use by another program"), std::string::npos) << run.out;
    EXPECT_EQ(unit->FrameCount(), 0u);
}

}  // namespace
}  // namespace haldra::testing
