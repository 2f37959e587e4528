// The haldra-sim program as a user starts it: path on the first line, the
// link in the device-map folder, a clean exit on SIGTERM.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "link/exchange.h"
#include "link/serial_port.h"

// Declared for posix_spawn, which passes this process's environment on to the program.
extern char** environ;

namespace haldra::sim {
namespace {

namespace fs = std::filesystem;

// Runs the simulator at HALDRA_SIM_PROGRAM as a child with the given arguments, reading its stdout
// and stderr from one pipe each. The destructor kills and reaps a child not yet waited for.
class Program {
  public:
    explicit Program(std::vector<std::string> arguments) {
        int pipeFds[2], errorFds[2];
        // Both pipes are close-on-exec, but the copies made by dup2 onto stdout and stderr are
        // still inherited by the child.
        if (::pipe2(pipeFds, O_CLOEXEC) != 0 || ::pipe2(errorFds, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, errorFds[1], STDERR_FILENO);
        // The program path becomes argv[0], ahead of the options.
        arguments.insert(arguments.begin(), HALDRA_SIM_PROGRAM);
        std::vector<char*> argv;
        for (auto& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        // A failed spawn sets pid_ to -1, which the destructor skips.
        if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        ::close(errorFds[1]);
        // The write ends were closed just above, so reads see end of file once the child has gone.
        // ErrorOutput relies on that to stop.
        stdout_ = pipeFds[0];
        stderr_ = errorFds[0];
    }
    ~Program() {
        // Only a child not yet waited for is killed and reaped, so no zombie outlives the test.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (const int fd : {stdout_, stderr_}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    // The first line of output, waiting at most a few seconds for it.
    std::string FirstLine() {
        std::string line;
        char byte = 0;
        pollfd readable{stdout_, POLLIN, 0};
        // Reads one byte at a time and allows up to 5 s for each. A timeout, end of file or error
        // ends the line early, and the newline is not included.
        while (::poll(&readable, 1, 5000) == 1 && ::read(stdout_, &byte, 1) == 1 && byte != '\n') {
            line += byte;
        }
        return line;
    }

    // All the program wrote on stderr; call once it has ended.
    std::string ErrorOutput() {
        std::string text;
        char buffer[256];
        // Reads until end of file, which comes only after the child has closed stderr, so an
        // earlier call would block.
        for (ssize_t count; (count = ::read(stderr_, buffer, sizeof buffer)) > 0;) {
            text.append(buffer, static_cast<std::size_t>(count));
        }
        return text;
    }

    // The exit code after the signal (-1 when it did not exit normally).
    int Stop(int signal) {
        ::kill(pid_, signal);
        return Wait();
    }
    int Wait() {
        int status = 0;
        const pid_t waited = ::waitpid(pid_, &status, 0);
        // pid_ is cleared even if waitpid failed, so the destructor never signals that pid again.
        pid_ = -1;
        // A child ended by a signal gives -1, not its signal number.
        return waited > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t pid_ = -1;
    int stdout_ = -1;
    int stderr_ = -1;
};

TEST(ProgramTest, ServesOnTheLinkedSlaveAndCleansUpOnSigterm) {
    // mkdtemp replaces the XXXXXX in place with a unique name.
    char folder[] = "/tmp/haldra-sim-test-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    // The "ports" folder does not exist yet, so the program must create it before it can place the
    // link.
    const fs::path link = fs::path(folder) / "ports" / "com7";

    // --uncalibrated makes GUS read 0, and --late-once-ms 600 delays the first answer.
    Program program({"--link", link.string(), "--uncalibrated", "--late-once-ms", "600"});
    const std::string slave = program.FirstLine();
    // The first line of output is the slave pseudo-terminal path, and the link must point at it.
    ASSERT_TRUE(slave.starts_with("/dev/pts/")) << slave;
    EXPECT_EQ(fs::read_symlink(link), slave);

    link::SerialPort port;
    ASSERT_TRUE(port.OpenPort(link.string()) && port.ConfigurePort() && port.SetPortTimeouts());
    link::CommandExchange exchange(port);
    // Busy once: the answer comes only after the repeated send.
    const auto start = std::chrono::steady_clock::now();
    // The answer arrives only after the exchange repeats the command, so at least 550 ms pass
    // before StatusData.
    EXPECT_EQ(exchange.SendCommand("GUS"), link::StatusData);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(550));
    EXPECT_STREQ(exchange.replyText(), "0");
    EXPECT_EQ(exchange.SendCommand("GIL"), link::StatusData);
    EXPECT_STREQ(exchange.replyText(), "50");

    // SIGTERM must end the program with exit code 0 and remove the link it made.
    EXPECT_EQ(program.Stop(SIGTERM), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    fs::remove_all(folder);
}

TEST(ProgramTest, LampAndPlcOptionsShapeWhatTheUnitReports) {
    char folder[] = "/tmp/haldra-sim-test-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    // Here the link sits directly in the temporary folder.
    const fs::path link = fs::path(folder) / "com7";
    Program program(
        {"--link", link.string(), "--no-plc", "--lamp-type", "J", "--lamp-compat", "surface"});
    ASSERT_TRUE(program.FirstLine().starts_with("/dev/pts/"));

    link::SerialPort port;
    ASSERT_TRUE(port.OpenPort(link.string()) && port.ConfigurePort() && port.SetPortTimeouts());
    link::CommandExchange exchange(port);
    EXPECT_EQ(exchange.SendCommand("GLT"), link::StatusData);
    EXPECT_STREQ(exchange.replyText(), "74");  // 'J', bit 7 clear: surface cure
    // --no-plc makes GPM an error.
    EXPECT_EQ(exchange.SendCommand("GPM"), link::StatusErr);
    EXPECT_EQ(exchange.SendCommand("UCS19658"), link::StatusReceived);  // 'L' family, 'J' standard
    EXPECT_EQ(exchange.SendCommand("GLT"), link::StatusData);
    // 19658 is 0x4CCA. Its low byte 0xCA is 202, which GLT now returns; that is 74 with bit 7 set.
    EXPECT_STREQ(exchange.replyText(), "202");

    EXPECT_EQ(program.Stop(SIGTERM), 0);
    fs::remove_all(folder);
}

TEST(ProgramTest, RejectsBadOptionsNamingThem) {
    const struct {
        std::vector<std::string> arguments;
        std::string told;
    } cases[] = {
        {{"--no-such-option"}, "unknown or incomplete option --no-such-option"},
        {{"--delay-ms", "soon"}, "invalid value 'soon' for --delay-ms\n"},
        {{"--board-revision", "2600"}, "invalid value '2600' for --board-revision\n"},
        {{"--status-bits=16"}, "invalid value '16' for --status-bits (use"},
        {{"--reply-count", "3"}, "--reply-count needs --reply"},
        {{"--lamp-type", "h"}, "invalid value 'h' for --lamp-type (use"},
        {{"--lamp-compat", "both"}, "invalid value 'both' for --lamp-compat (use"},
        {{"stray"}, "unexpected argument stray"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        Program program(c.arguments);
        // Every bad option makes the program exit with code 2. ErrorOutput is read only after
        // Wait, because it reads to end of file.
        EXPECT_EQ(program.Wait(), 2);
        const std::string told = program.ErrorOutput();
        EXPECT_NE(told.find(c.told), std::string::npos) << told;
    }
}

}  // namespace
}  // namespace haldra::sim
