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

extern char** environ;

namespace haldra::sim {
namespace {

namespace fs = std::filesystem;

class Program {
  public:
    explicit Program(std::vector<std::string> arguments) {
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        arguments.insert(arguments.begin(), HALDRA_SIM_PROGRAM);
        std::vector<char*> argv;
        for (auto& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        stdout_ = pipeFds[0];
    }
    ~Program() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (stdout_ >= 0) {
            ::close(stdout_);
        }
    }

    // The first line of output, waiting at most a few seconds for it.
    std::string FirstLine() {
        std::string line;
        char byte = 0;
        pollfd readable{stdout_, POLLIN, 0};
        while (::poll(&readable, 1, 5000) == 1 && ::read(stdout_, &byte, 1) == 1 && byte != '\n') {
            line += byte;
        }
        return line;
    }

    // The exit code after the signal (-1 when it did not exit normally).
    int Stop(int signal) {
        ::kill(pid_, signal);
        return Wait();
    }
    int Wait() {
        int status = 0;
        const pid_t waited = ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return waited > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t pid_ = -1;
    int stdout_ = -1;
};

TEST(ProgramTest, ServesOnTheLinkedSlaveAndCleansUpOnSigterm) {
    char folder[] = "/tmp/haldra-sim-test-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const fs::path link = fs::path(folder) / "ports" / "com7";

    Program program({"--link", link.string(), "--uncalibrated", "--late-once-ms", "600"});
    const std::string slave = program.FirstLine();
    ASSERT_TRUE(slave.starts_with("/dev/pts/")) << slave;
    EXPECT_EQ(fs::read_symlink(link), slave);

    link::SerialPort port;
    ASSERT_TRUE(port.OpenPort(link.string()) && port.ConfigurePort() && port.SetPortTimeouts());
    link::CommandExchange exchange(port);
    // Busy once: the answer comes only after the repeated send.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(exchange.SendCommand("GUS"), link::StatusData);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(550));
    EXPECT_STREQ(exchange.replyText(), "0");
    EXPECT_EQ(exchange.SendCommand("GIL"), link::StatusData);
    EXPECT_STREQ(exchange.replyText(), "50");

    EXPECT_EQ(program.Stop(SIGTERM), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    fs::remove_all(folder);
}

TEST(ProgramTest, LampAndPlcOptionsShapeWhatTheUnitReports) {
    char folder[] = "/tmp/haldra-sim-test-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const fs::path link = fs::path(folder) / "com7";
    Program program(
        {"--link", link.string(), "--no-plc", "--lamp-type", "J", "--lamp-compat", "surface"});
    ASSERT_TRUE(program.FirstLine().starts_with("/dev/pts/"));

    link::SerialPort port;
    ASSERT_TRUE(port.OpenPort(link.string()) && port.ConfigurePort() && port.SetPortTimeouts());
    link::CommandExchange exchange(port);
    EXPECT_EQ(exchange.SendCommand("GLT"), link::StatusData);
    EXPECT_STREQ(exchange.replyText(), "74");  // 'J', bit 7 clear: surface cure
    EXPECT_EQ(exchange.SendCommand("GPM"), link::StatusErr);
    EXPECT_EQ(exchange.SendCommand("UCS19658"), link::StatusReceived);  // 'L' family, 'J' standard
    EXPECT_EQ(exchange.SendCommand("GLT"), link::StatusData);
    EXPECT_STREQ(exchange.replyText(), "202");

    EXPECT_EQ(program.Stop(SIGTERM), 0);
    fs::remove_all(folder);
}

TEST(ProgramTest, RejectsBadOptions) {
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"--no-such-option"},
                                                      {"--delay-ms", "soon"},
                                                      {"--status-bits", "16"},
                                                      {"--reply-count", "3"},
                                                      {"--lamp-type", "h"},
                                                      {"--lamp-compat", "both"},
                                                      {"stray"}}) {
        SCOPED_TRACE(arguments.front());
        Program program(arguments);
        EXPECT_EQ(program.Wait(), 2);
    }
}

}  // namespace
}  // namespace haldra::sim
