// The journal file: brought up from the first schema with its rows kept,
// one row per id however often it is written, and rows that a program
// which died left "in progress" marked as interrupted.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QSqlQuery>
#include <QTemporaryDir>

#include "journal/journal_store.h"
#include "journal/process_identity.h"
#include "journal/schema.h"

namespace haldra::testing {
namespace {

using journal::Entry;
using journal::JournalStore;
using journal::Kind;
using journal::Outcome;

// Builds a timed row of host "bench-3" at a fixed start time. The file name holds a comma and
// quotes, so a round trip through the store must keep them as written.
Entry Exposure(const std::string& id, Outcome outcome, std::int64_t pid,
               const std::string& host = "bench-3", const std::string& processStart = "") {
    Entry entry;
    entry.id = id;
    entry.kind = Kind::Timed;
    entry.station = {host, "operator", pid, processStart, ""};
    entry.startedUtcMs = 1'700'000'000'000;
    entry.outcome = outcome;
    entry.setTenths = 20;
    entry.intensityMode = journal::IntensityMode::Irradiance;
    entry.setpoint = 1.25;
    entry.fileName = "cure, \"fast\".txt";
    return entry;
}

// A process id that is certainly no process now.
std::int64_t DeadProcess() {
    // The child exits at once, and waitpid reaps it so its id no longer names a running process.
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    return child;
}

// Each test gets a fresh temporary directory, removed with the fixture, so no journal file carries
// over between tests.
class StoreTest : public ::testing::Test {
  protected:
    QString Path() const { return dir.filePath("journal.sqlite"); }
    QTemporaryDir dir;
};

// A version 1 file is built by hand from MigrationTo(1) and left with one old row, and its
// connection is removed before the store opens it. Opening must migrate it to kSchemaVersion
// without losing that row.
TEST_F(StoreTest, AJournalOfTheFirstSchemaIsBroughtUpWithItsRowsKept) {
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "first-schema");
        db.setDatabaseName(Path());
        ASSERT_TRUE(db.open());
        QSqlQuery query(db);
        for (const QString& statement : journal::MigrationTo(1)) {
            ASSERT_TRUE(query.exec(statement)) << statement.toStdString();
        }
        ASSERT_TRUE(query.exec("UPDATE journal_schema SET version = 1"));
        ASSERT_TRUE(query.exec("INSERT INTO entries (id, kind, station, os_user, started_utc_ms, "
                               "outcome) VALUES ('old', 'connect', 'bench-1', 'op', 5, '')"));
        db.close();
    }
    QSqlDatabase::removeDatabase("first-schema");

    JournalStore store(Path(), "migrated");
    ASSERT_EQ(store.Open(), JournalStore::OpenResult::Opened) << store.error().toStdString();
    QString error;
    EXPECT_EQ(journal::SchemaVersion(store.database(), error), journal::kSchemaVersion);
    const auto rows = store.ReadAll();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, "old");
    EXPECT_EQ(rows[0].station.host, "bench-1");
    // Column 3 of EXPLAIN QUERY PLAN is its detail text. A single line that uses an entries_ index
    // means both the filter and the descending sort come from the index; a second line would be a
    // separate sort.
    QSqlQuery plan(store.database());
    ASSERT_TRUE(plan.exec("EXPLAIN QUERY PLAN SELECT * FROM entries WHERE kind = 'fault' "
                          "ORDER BY started_utc_ms DESC"));
    ASSERT_TRUE(plan.next());
    const QString how = plan.value(3).toString();
    EXPECT_TRUE(how.contains("USING") && how.contains("INDEX entries_")) << how.toStdString();
    EXPECT_FALSE(plan.next()) << "sorted apart from the index";
}

// The second Write with the same id replaces the first, and every field, optional or nested, must
// read back equal to what was written last.
TEST_F(StoreTest, ARowWrittenAgainReplacesItselfWithEveryValueKept) {
    JournalStore store(Path(), "replace");
    ASSERT_EQ(store.Open(), JournalStore::OpenResult::Opened);
    Entry entry = Exposure("a", Outcome::InProgress, 1);
    ASSERT_TRUE(store.Write(entry));
    entry.outcome = Outcome::Completed;
    entry.endedUtcMs = entry.startedUtcMs + 2000;
    entry.measuredMs = 1990;
    entry.dose = 2.5;
    entry.acceptedUtcMs = entry.startedUtcMs - 310;
    entry.utcOffsetMinutes = -300;
    entry.unit = {"COM5", "board 2.3, I/O 1.1", "Standard", 118, "A50285BI", "press line 2"};
    entry.station.processStart = "boot/1234";
    ASSERT_TRUE(store.Write(entry));
    const auto rows = store.ReadAll();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], entry);
}

// Only in-progress rows of "bench-3" are candidates. A dead pid, or a live pid whose start key
// differs in either the part before '/' or the part after it, is interrupted. A matching key stays
// in progress, and an empty key with a live pid cannot be told apart, so it stays too.
TEST_F(StoreTest, OnlyRowsOfThisHostWhoseProgramIsGoneAreMarkedInterrupted) {
    JournalStore store(Path(), "interrupted");
    ASSERT_EQ(store.Open(), JournalStore::OpenResult::Opened);
    const std::int64_t dead = DeadProcess();
    const std::string myStart = journal::ProcessStartKey(::getpid());
    ASSERT_FALSE(myStart.empty());
    ASSERT_TRUE(store.Write(Exposure("dead", Outcome::InProgress, dead)));
    ASSERT_TRUE(store.Write(Exposure("alive", Outcome::InProgress, ::getpid(), "bench-3", myStart)));
    // Written before a restart by a process whose id this one now has.
    ASSERT_TRUE(store.Write(Exposure("reused id", Outcome::InProgress, ::getpid(), "bench-3",
                                     "an-earlier-boot/" + myStart.substr(myStart.find('/') + 1))));
    ASSERT_TRUE(store.Write(Exposure("reused id, same boot", Outcome::InProgress, ::getpid(),
                                     "bench-3", myStart + "0")));
    // A row from before start keys were kept: the id is all there is.
    ASSERT_TRUE(store.Write(Exposure("unkeyed", Outcome::InProgress, ::getpid())));
    ASSERT_TRUE(store.Write(Exposure("elsewhere", Outcome::InProgress, dead, "bench-7")));
    ASSERT_TRUE(store.Write(Exposure("done", Outcome::Completed, dead)));
    ASSERT_TRUE(store.MarkInterrupted("bench-3"));
    std::map<std::string, Outcome> outcomes;
    for (const Entry& row : store.ReadAll()) {
        outcomes[row.id] = row.outcome;
    }
    EXPECT_EQ(outcomes["dead"], Outcome::Interrupted);
    EXPECT_EQ(outcomes["alive"], Outcome::InProgress);
    EXPECT_EQ(outcomes["reused id"], Outcome::Interrupted);
    EXPECT_EQ(outcomes["reused id, same boot"], Outcome::Interrupted);
    EXPECT_EQ(outcomes["unkeyed"], Outcome::InProgress);
    EXPECT_EQ(outcomes["elsewhere"], Outcome::InProgress);
    EXPECT_EQ(outcomes["done"], Outcome::Completed);
}

// The first store is destroyed at the end of its block before the second opens the same file. The
// schema version 99 is above what this program knows, so Open fails with "newer" in its error.
TEST_F(StoreTest, AJournalOfANewerProgramIsRefusedAndLeftAlone) {
    {
        JournalStore store(Path(), "newer");
        ASSERT_EQ(store.Open(), JournalStore::OpenResult::Opened);
        QSqlQuery query(store.database());
        ASSERT_TRUE(query.exec("UPDATE journal_schema SET version = 99"));
    }
    JournalStore store(Path(), "older");
    EXPECT_EQ(store.Open(), JournalStore::OpenResult::Failed);
    EXPECT_TRUE(store.error().contains("newer")) << store.error().toStdString();
}

}  // namespace
}  // namespace haldra::testing
