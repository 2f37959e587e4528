// haldra-cli as a script uses it: one line per command, exit status by
// outcome.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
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
CliRun RunCli(const std::string& arguments, bool withErrors = false,
              const std::string& runAs = "") {
    // Stays at exit code -1 and empty output when the pipe cannot be opened, so the caller's
    // expectations fail rather than the test crashing.
    CliRun run;
    // runAs goes before the program so a wrapper such as setpriv can run it. Stderr is either
    // merged into out after stdout or thrown away, so plain runs compare stdout alone.
    const std::string command = runAs + HALDRA_CLI_PROGRAM + " " + arguments +
                                (withErrors ? " 2>&1" : " 2>/dev/null");
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return run;
    }
    char buffer[256];
    // A line longer than the buffer comes back in pieces, and appending them keeps the text whole.
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        run.out += buffer;
    }
    const int status = ::pclose(pipe);
    // A program killed by a signal has no exit status, so it reads as -1 and never as one of the
    // tool's own codes.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

class CliTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sim::SimulatorConfig config;
        // The simulator's end of the link is put in the device-map folder as com7, which is how
        // "--port COM7" reaches it. The --list check below expects that path.
        std::filesystem::create_directories(home.portsFolder());
        config.linkPath = (home.portsFolder() / "com7").string();
        unit = std::make_unique<sim::Simulator>(config);
        std::string error;
        // A simulator that fails to start stops the test here, before any run of the tool.
        ASSERT_TRUE(unit->Start(error)) << error;
    }

    TempConfigHome home;
    std::unique_ptr<sim::Simulator> unit;
};

TEST_F(CliTest, PrintsStatusAndReplyPerCommand) {
    const CliRun run = RunCli("--port COM7 CONN GUS SIL42 SIL500");
    EXPECT_EQ(run.exitCode, 0);
    // Each reply is printed as its number, a tab and the unit's text. SIL500 is refused with
    // "Invalid" yet still reached the unit, and a refusal leaves the exit status at 0.
    EXPECT_EQ(run.out, "2\tREADY\n6\t64\n7\tReceived\n8\tInvalid\n");
    EXPECT_EQ(unit->ReceivedCommands().back(), "SIL500");

    // The simulator keeps state between runs: the 42 set by SIL42 above is what GIL reads back
    // through the raw device path.
    const CliRun byPath = RunCli("--port " + unit->slavePath() + " GIL");
    EXPECT_EQ(byPath.out, "6\t42\n");
}

TEST_F(CliTest, ExitStatusTellsSilenceAndUsageErrorsApart) {
    unit->SetSilentFor({"GUS"});
    const CliRun silent = RunCli("--port COM7 GIL GUS");
    EXPECT_EQ(silent.exitCode, 1);
    // The GIL before the silent GUS still prints its reply. Exit 1 means some command got no
    // reply.
    EXPECT_EQ(silent.out, "6\t50\n39\tno response\n");

    // Exit 2 is for usage errors: no command, an unknown option, or a command that cannot be sent.
    EXPECT_EQ(RunCli("--port COM7").exitCode, 2);  // no command
    EXPECT_EQ(RunCli("--frobnicate").exitCode, 2);
    EXPECT_EQ(RunCli("--port COM7 'BAD\\x4'").exitCode, 2);

    const CliRun list = RunCli("--list");
    EXPECT_EQ(list.exitCode, 0);
    // Each --list line holds the port name, the path it maps to and two "-" columns.
    EXPECT_NE(list.out.find("COM7\t" + (home.portsFolder() / "com7").string() + "\t-\t-\n"),
              std::string::npos);
}

TEST_F(CliTest, MistakenArgumentsAreNamed) {
    const struct {
        std::string arguments;
        std::string told;
    } cases[] = {
        {"--port COM55 GUS", "cannot open port COM55: no such port\n"
                             "Run haldra-cli --list to see the ports there are.\n"},
        {"--port COM0 GUS", "cannot open port COM0: no such port\n"},
        {"--port /dev/null GUS", "cannot open port /dev/null: it is not a serial port\n"
                                 "Run haldra-cli --list to see the ports there are.\n"},
        {"--port /dev/ttyUSB-mistyped GUS",
         "cannot open port /dev/ttyUSB-mistyped: there is no such device\n"},
        {"--port COM7 GUS --format json", "--format is for --status"},
        {"--port COM7 --status --format xml", "--format takes text or json, not xml"},
        {"--port COM7 GUS --trace", "--trace needs a file name"},
        {"--trace --port COM7 GUS", "--trace needs a file name"},
        {"--port= GUS", "--port needs a port name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        // Stderr is merged in because the reasons for a usage error go there.
        const CliRun run = RunCli(c.arguments, true);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.out.find(c.told), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("unplugged"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("CommState"), std::string::npos) << run.out;
    }
    // None of the mistaken argument lists sent a single frame: each mistake is caught before the
    // port is written.
    EXPECT_EQ(unit->FrameCount(), 0u);
}

TEST_F(CliTest, EveryCommandGetsItsOwnReplyAfterTheUnitWasBusyOnce) {
    unit->SetLateOnceMs(600);  // "GUS" answered late, and its repeat too
    // A late reply must not be taken for the next command's. Traced: 64 for GUS, 50 for GIL, 50
    // for GTM, Received for SIL42, then 42 for the last GIL.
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
        // GUS comes first on the line, yet the frame count below stays 0. So every command is
        // checked before the first is sent.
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
    // Control and non-ASCII bytes come out as \xNN, and a backslash is doubled so it cannot be
    // read as the start of an escape.
    EXPECT_EQ(run.out, "6\t\\x1B]0;owned\\x07\\x1B[2J\\\\\\x9B\n");
}

TEST_F(CliTest, PortHeldByAnotherProgramIsNamedAsTheReason) {
    link::SerialPort holder;
    // The test opens the simulator's device itself so the tool meets a port that is already held.
    ASSERT_TRUE(holder.OpenPort(unit->slavePath()));
    const CliRun run = RunCli("--port COM7 GUS", true);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.out.find("in use by another program"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Close it and try again"), std::string::npos) << run.out;
    EXPECT_EQ(unit->FrameCount(), 0u);
}

TEST_F(CliTest, OpenFailuresSayWhatToDo) {
    // A device-map link whose adapter has been unplugged.
    home.MapPort(8, "/dev/ttyUSB-unplugged");
    const CliRun gone = RunCli("--port COM8 GUS", true);
    EXPECT_EQ(gone.exitCode, 2);
    EXPECT_NE(gone.out.find("is gone"), std::string::npos) << gone.out;

    // A user outside the device's group, with the device set up as serial
    // devices are: group dialout, read and write for the group only.
    if (::geteuid() != 0) {
        // The unplugged case above still runs without root; only the permission case is skipped.
        GTEST_SKIP() << "needs root to run the tool as an unprivileged user";
    }
    ASSERT_EQ(::chown(unit->slavePath().c_str(), 0, 20), 0);  // 20: dialout on Debian
    ASSERT_EQ(::chmod(unit->slavePath().c_str(), 0660), 0);
    const CliRun denied =
        RunCli("--port " + unit->slavePath() + " GUS", true, "setpriv --reuid=65534 --regid=65534 --clear-groups ");
    EXPECT_EQ(denied.exitCode, 2);
    EXPECT_NE(denied.out.find("Permission denied"), std::string::npos) << denied.out;
    EXPECT_NE(denied.out.find("belongs to group \"dialout\""), std::string::npos) << denied.out;
    EXPECT_NE(denied.out.find("log out and in again"), std::string::npos) << denied.out;
}

TEST_F(CliTest, StatusReadoutSpellsOutTheStatusWord) {
    unit->ForceReplies("73", 1);  // alarm, homing error, calibrated
    const CliRun run = RunCli("--port COM7 --status");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.out.find("alarm           ON\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("homing_error    YES\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("shutter         closed\n"), std::string::npos) << run.out;
    // --status asks the unit for GUS only, so each forced reply above is used by exactly one run.
    EXPECT_EQ(unit->ReceivedCommands(), std::vector<std::string>{"GUS"});
    unit->ForceReplies("73", 1);
    const CliRun json = RunCli("--port COM7 --status --format json");
    EXPECT_EQ(json.exitCode, 0);
    EXPECT_NE(json.out.find("{\"word\": 73, \"alarm\": true,"), std::string::npos) << json.out;

    // A refusal is an answer, silence is none; the help says which is which.
    unit->ForceReplies("Err", 1);
    // Exit 3 is a refusal to --status, exit 1 is silence, and --status mixed with commands is a
    // usage error (exit 2).
    EXPECT_EQ(RunCli("--port COM7 --status").exitCode, 3);
    unit->SetSilentFor({"GUS"});
    EXPECT_EQ(RunCli("--port COM7 --status").exitCode, 1);
    EXPECT_EQ(RunCli("--port COM7 --status GUS").exitCode, 2);  // one or the other
    const std::string help = RunCli("--help").out;
    // The help text is wrapped, so the expected phrases carry its line breaks.
    for (const char* status : {"0 every command got a reply", "1 some command\ngot none",
                               "3 the\nunit answered --status with something other"}) {
        EXPECT_NE(help.find(status), std::string::npos) << status << " in\n" << help;
    }
}

TEST_F(CliTest, TraceShowsEveryFrameAndReplyWithTheUnlockCodeMasked) {
    const std::string trace = (home.root() / "trace.txt").string();
    // The unlock code is given as-is, with a leading space and in lower case. The SCS frame holds
    // zero bytes that must reach the trace intact.
    const CliRun run = RunCli("--trace " + trace +
                              " --port COM7 GUS PWD8096 ' PWD8096' pwd8096 "
                              "'SCS\\x00\\x17\\x00\\x0A\\x00\\xD2\\x00\\x00'");
    std::ifstream file(trace);
    std::stringstream text;
    text << file.rdbuf();
    const std::string lines = text.str();
    // Trace lines are stamped in ms and marked ">" for a frame sent, "<" for a reply and "=" for
    // its number and meaning. Bytes that are not text are written as hex pairs.
    for (const char* expected : {" ms > GUS", " ms < 64", " ms = 6 data", " ms > PWD******\n",
                                 " ms = 7 Received", " ms > 53 43 53 00 17 00 0A 00 D2 00 00 "}) {
        EXPECT_NE(lines.find(expected), std::string::npos) << expected << " in\n" << lines;
    }
    // The code must appear in none of the three spellings, not only the exact "PWD8096".
    EXPECT_EQ(lines.find("8096"), std::string::npos) << lines;
}

}  // namespace
}  // namespace haldra::testing
