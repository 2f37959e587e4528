// The panel's own command line: a mistake is named, and nothing starts.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace haldra::testing {
namespace {

struct Outcome {
    int status = -1;
    std::string output;
};

// environment: a prefix such as "env -u DISPLAY" to run the panel under.
Outcome RunPanel(const std::string& arguments, const std::string& environment = "") {
    Outcome outcome;
    const std::string command =
        environment + " " + std::string(HALDRA_PANEL) + " " + arguments + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        outcome.output += buffer;
    }
    const int status = ::pclose(pipe);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

TEST(PanelCommandLine, MistakesAreNamedAndNothingStarts) {
    const struct {
        const char* arguments;
        const char* said;
    } cases[] = {
        {"--trace", "--trace needs a file name"},
        {"--trace --simulator", "--trace needs a file name"},
        {"--frobnicate", "unknown option --frobnicate"},
        {"--journal-server", "--journal-server needs a URL"},
        {"--journal-server postgresql://qa:secret@db/journal",
         "--journal-server: the URL holds a password; it belongs in ~/.pgpass"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const Outcome outcome = RunPanel(c.arguments);
        EXPECT_EQ(outcome.status, 2);
        EXPECT_NE(outcome.output.find(c.said), std::string::npos) << outcome.output;
    }
}

// Without a display the panel says what it needs and ends, with no core
// dump; a platform chosen on purpose needs none.
TEST(PanelCommandLine, WithoutADesktopSessionItSaysSoAndEnds) {
    const Outcome outcome =
        RunPanel("--simulator", "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM");
    EXPECT_EQ(outcome.status, 2);
    EXPECT_NE(outcome.output.find("needs a desktop session (DISPLAY or WAYLAND_DISPLAY not set)"),
              std::string::npos)
        << outcome.output;
    EXPECT_EQ(outcome.output.find("Reinstalling"), std::string::npos) << outcome.output;
}

}  // namespace
}  // namespace haldra::testing
