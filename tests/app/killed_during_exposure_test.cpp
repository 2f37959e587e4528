// A program killed outright mid-exposure (kill -9, a power cut of the PC)
// leaves its exposure "in progress" in the journal; the next start marks
// it "interrupted", so no record claims to be running for ever.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "journal/journal_store.h"
#include "journal/journal_writer.h"
#include "sim/simulator.h"
#include "tests/support/temp_config_home.h"

namespace haldra::testing {
namespace {

using namespace std::chrono_literals;
using journal::Kind;
using journal::Outcome;

// Opens the journal afresh on each call and returns the first row of kind Timed. It returns
// nullopt when the file cannot be opened or the row is not there yet.
std::optional<journal::Entry> TimedExposure(const QString& path) {
    journal::JournalStore store(path, "watch");
    if (store.Open() != journal::JournalStore::OpenResult::Opened) {
        return std::nullopt;
    }
    for (const journal::Entry& row : store.ReadAll()) {
        if (row.kind == Kind::Timed) {
            return row;
        }
    }
    return std::nullopt;
}

TEST(KilledDuringExposureTest, TheNextStartMarksTheExposureInterrupted) {
    TempConfigHome home;
    sim::SimulatorConfig config;
    config.unit.warmupMs = 0;
    // 600 tenths is 60 s, longer than the 30 s this test waits for the row to appear.
    config.unit.exposureTenths = 600;  // the kill comes well inside it
    std::filesystem::create_directories(home.portsFolder());
    // The child picks port 5 from the port table, and this link in the ports folder is what it
    // finds there.
    config.linkPath = (home.portsFolder() / "com5").string();
    sim::Simulator unit(config);
    std::string error;
    ASSERT_TRUE(unit.Start(error)) << error;

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::execl(HALDRA_EXIT_CHILD, HALDRA_EXIT_CHILD, "timed", nullptr);
        ::_exit(127);
    }
    const QString path = QString::fromStdString(home.journalFile().string());
    std::optional<journal::Entry> row;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // The assignment inside the condition keeps the last result, so the assert below sees the row
    // or its absence.
    while (!(row = TimedExposure(path)) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    unit.Stop();
    ASSERT_TRUE(row) << "the child's exposure never reached the journal";
    ASSERT_EQ(row->outcome, Outcome::InProgress);

    // A writer opened on the same path plays the next start. Marking may land after Flush returns,
    // so the loop polls for up to 10 s more.
    ManualClock clock;
    {
        journal::JournalWriter nextStart(path, clock);
        ASSERT_TRUE(nextStart.Flush(10s));
        const auto deadline2 = std::chrono::steady_clock::now() + 10s;
        while (TimedExposure(path)->outcome == Outcome::InProgress &&
               std::chrono::steady_clock::now() < deadline2) {
            std::this_thread::sleep_for(20ms);
        }
    }
    // The writer is gone by now, so this read sees the final state.
    const auto after = TimedExposure(path);
    ASSERT_TRUE(after);
    // The same id shows that the existing record was updated rather than a new one added.
    EXPECT_EQ(after->id, row->id);
    EXPECT_EQ(after->outcome, Outcome::Interrupted);
}

}  // namespace
}  // namespace haldra::testing
