// Ending the program with a signal while the unit exposes: the shutter is
// closed before the port is, whether a profile run or a timed exposure
// was going, and the journal says the program ended it. The program is a
// real child process; the unit is simulated here and heard directly.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "journal/journal_store.h"
#include "platform/ui/settings.h"
#include "sim/simulator.h"
#include "tests/support/temp_config_home.h"

namespace haldra::testing {
namespace {

using namespace std::chrono_literals;

class ExitDuringExposureTest : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        sim::SimulatorConfig config;
        config.unit.warmupMs = 0;
        std::filesystem::create_directories(home.portsFolder());
        config.linkPath = (home.portsFolder() / "com5").string();
        unit = std::make_unique<sim::Simulator>(config);
        std::string error;
        ASSERT_TRUE(unit->Start(error)) << error;
        // A long exposure: the signal comes well inside it.
        ui::Settings settings("haldra-control-panel");
        settings.WriteProfileInt("Table", "Line", 1);
        settings.WriteProfileInt("Table", "Intensity Mode", 3);
        settings.WriteProfileString("Table", "Cycle", "1");
        settings.WriteProfileString("Table", "Exp_time1", "60.0");
        settings.WriteProfileString("Table", "DWell_time1", "1.0");
        settings.WriteProfileString("Table", "Intensity1", "2.00");
        settings.Sync();
    }
    void TearDown() override {
        if (child > 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        unit->Stop();
    }
    bool Heard(const std::string& command) const {
        const auto heard = unit->ReceivedCommands();
        return std::find(heard.begin(), heard.end(), command) != heard.end();
    }

    TempConfigHome home;
    std::unique_ptr<sim::Simulator> unit;
    pid_t child = -1;
};

TEST_P(ExitDuringExposureTest, ASignalClosesTheShutterBeforeTheProgramEnds) {
    child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::execl(HALDRA_EXIT_CHILD, HALDRA_EXIT_CHILD, GetParam(), nullptr);
        ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!Heard("RUN") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(Heard("RUN")) << "the child never started an exposure";
    std::this_thread::sleep_for(500ms);
    ASSERT_FALSE(Heard("CLS"));
    ::kill(child, SIGTERM);
    int status = 0;
    const auto waitUntil = std::chrono::steady_clock::now() + 10s;
    pid_t ended = 0;
    while ((ended = ::waitpid(child, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < waitUntil) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(ended, child) << "the child did not end on SIGTERM";
    child = -1;
    EXPECT_TRUE(WIFEXITED(status));
    const auto heard = unit->ReceivedCommands();
    const auto run = std::find(heard.rbegin(), heard.rend(), "RUN");
    EXPECT_NE(std::find(heard.rbegin(), run, "CLS"), run) << "no CLS after the RUN";

    // The journal tells the ending as it was: the program ended the
    // exposure, and the unit never stopped answering.
    journal::JournalStore store(QString::fromStdString(home.journalFile().string()), "watch");
    ASSERT_EQ(store.Open(), journal::JournalStore::OpenResult::Opened);
    for (const journal::Entry& row : store.ReadAll()) {
        SCOPED_TRACE(std::string(journal::KindName(row.kind)) + " " + row.detail);
        EXPECT_NE(row.outcome, journal::Outcome::LinkLost);
        EXPECT_NE(row.outcome, journal::Outcome::InProgress);
        EXPECT_EQ(row.detail.find("stopped answering"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Exposures, ExitDuringExposureTest, ::testing::Values("rampline", "timed"));

}  // namespace
}  // namespace haldra::testing
