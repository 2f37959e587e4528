// haldra-cli --journal --verify on a journal file: a file the program wrote
// verifies, and each change a person with the sqlite3 shell could make to
// it (an outcome turned into "completed", a version or a current row
// removed) is named, the first one that does not fit, with exit status 5.
#include <gtest/gtest.h>

#include <QSqlError>
#include <QSqlQuery>

#include "journal/journal_store.h"
#include "journal/version_chain.h"
#include "journal_fixture.h"
#include "tests/support/run_command.h"

namespace haldra::testing {
namespace {

constexpr int kExitAltered = 5;

struct Verified {
    int exitCode;
    std::string out;
    std::string err;
};

Verified Verify(const QString& path) {
    const CommandRun run =
        RunCommand(std::string(HALDRA_CLI_PROGRAM) + " --journal --verify --journal-file '" +
                   path.toStdString() + "'");
    return {run.exitCode, run.out.toStdString(), run.err};
}

// Statements run on the file as the sqlite3 shell would run them.
void Tamper(const QString& path, const QStringList& statements) {
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "tamper");
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open());
        QSqlQuery query(db);
        for (const QString& statement : statements) {
            ASSERT_TRUE(query.exec(statement))
                << statement.toStdString() << ": " << query.lastError().text().toStdString();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase("tamper");
}

// The shell's user drops the triggers that keep versions first.
const QString kDropGuards =
    "DROP TRIGGER entry_versions_kept_update; DROP TRIGGER entry_versions_kept_delete";

TEST(JournalVerifyTest, AFileAsWrittenVerifies) {
    FixtureJournal fixture;
    {
        // A row written again is a second version of it, and so is one a
        // later start marks interrupted.
        journal::JournalStore store(fixture.path(), "verify-rewrite");
        ASSERT_EQ(store.Open(), journal::JournalStore::OpenResult::Opened);
        journal::Entry ended = FixtureEntries().front();
        ended.outcome = journal::Outcome::Completed;
        ASSERT_TRUE(store.Write(ended));
        journal::Entry orphan = FixtureEntries().front();
        orphan.id = "timed-4";
        orphan.station.processStart = "a boot long gone";
        ASSERT_TRUE(store.Write(orphan));
        ASSERT_TRUE(store.MarkInterrupted("bench-a"));
    }
    const Verified run = Verify(fixture.path());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out.rfind("verified: 12 versions, chain head ", 0), 0u) << run.out;
}

TEST(JournalVerifyTest, NamesTheFirstVersionThatWasAltered) {
    const struct {
        const char* what;
        QStringList statements;
        std::string named;
    } cases[] = {
        {"an outcome changed in the current row",
         {"UPDATE entries SET outcome = 'completed' WHERE id = 'step-2'"},
         "entry step-2 revision 1: current row differs from its latest version (outcome)"},
        {"an outcome changed in the version too",
         {"DROP TRIGGER entry_versions_kept_update",
          "UPDATE entry_versions SET outcome = 'completed' WHERE id = 'step-2'",
          "UPDATE entries SET outcome = 'completed' WHERE id = 'step-2'"},
         "entry step-2 revision 1: hash differs"},
        {"an operator put on a row after the fact, in the version too",
         {"DROP TRIGGER entry_versions_kept_update",
          "UPDATE entry_versions SET operator_name = 'eve' WHERE id = 'step-2'",
          "UPDATE entries SET operator_name = 'eve' WHERE id = 'step-2'"},
         "entry step-2 revision 1: hash differs"},
        {"a fault event's version removed",
         {"DROP TRIGGER entry_versions_kept_delete",
          "DELETE FROM entry_versions WHERE id = 'fault-1'"},
         // The version written after it is the first that no longer fits.
         "entry step-2 revision 1: missing"},
        {"the newest version removed",
         {"DROP TRIGGER entry_versions_kept_delete",
          "DELETE FROM entry_versions WHERE id = 'timed-3'"},
         "entry timed-3 revision 1: missing"},
        {"a fault event's current row removed",
         {"DELETE FROM entries WHERE id = 'fault-1'"},
         "entry fault-1 revision 1: missing: its current row is gone"},
        {"a row added beside the chain",
         {"INSERT INTO entries (id, kind, station, os_user, started_utc_ms, outcome, revision, "
          "change_seq) VALUES ('forged', 'timed exposure', 'bench', 'op', 0, 'completed', 1, 99)"},
         "entry forged revision 1: missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FixtureJournal fixture;
        Tamper(fixture.path(), c.statements);
        const Verified run = Verify(fixture.path());
        EXPECT_EQ(run.exitCode, kExitAltered) << run.err;
        EXPECT_EQ(run.out.rfind(c.named, 0), 0u) << run.out;
    }
}

TEST(JournalVerifyTest, AnOlderFileStartsItsChainWithTheRowsItHeld) {
    QTemporaryDir folder;
    const QString path = folder.filePath("journal.sqlite");
    MakeVersion5Journal(path, FixtureEntries());
    {
        journal::JournalStore store(path, "verify-upgrade");
        ASSERT_EQ(store.Open(), journal::JournalStore::OpenResult::Opened)
            << store.error().toStdString();
        journal::Entry ended = FixtureEntries().front();
        ended.outcome = journal::Outcome::Completed;
        ASSERT_TRUE(store.Write(ended));
    }
    Verified run = Verify(path);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("verified: 10 versions"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("with the 9 entries the file held then, as they stood"),
              std::string::npos)
        << run.out;
    // The rows taken as they stood are chained as firmly as those after.
    Tamper(path, {"DROP TRIGGER entry_versions_kept_delete",
                  "DELETE FROM entry_versions WHERE id = 'step-1'"});
    run = Verify(path);
    EXPECT_EQ(run.exitCode, kExitAltered);
    EXPECT_NE(run.out.find("missing"), std::string::npos) << run.out;
}

TEST(JournalVerifyTest, TheProgramsOwnConnectionsCannotChangeAVersion) {
    FixtureJournal fixture;
    journal::JournalStore store(fixture.path(), "verify-guard");
    ASSERT_EQ(store.Open(), journal::JournalStore::OpenResult::Opened);
    QSqlQuery query(store.database());
    EXPECT_FALSE(query.exec("UPDATE entry_versions SET outcome = 'completed'"));
    EXPECT_FALSE(query.exec("DELETE FROM entry_versions"));
}

TEST(JournalVerifyTest, TheHashedTextIsTheDocumentedOne) {
    // Every kind of field once: text with a line feed and a multi-byte
    // letter, integers, a negative one, a double, and NULLs.
    journal::Entry entry;
    entry.id = "e1";
    entry.detail = "a\nµ";
    entry.startedUtcMs = 5;
    entry.utcOffsetMinutes = -60;
    entry.setpoint = 0.1;
    const QByteArray text =
        journal::VersionText("ABC", 7, 2, journal::EntryValues(entry), journal::kChainStart);
    EXPECT_TRUE(text.startsWith("t3:abc\ni7\nt2:e1\ni2\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("\nr3fb999999999999a\n")) << text.toStdString();  // 0.1
    EXPECT_TRUE(text.contains("\ni-60\n"));
    EXPECT_TRUE(text.contains("\nt4:a\nµ\n"));  // µ is two bytes
    EXPECT_TRUE(text.contains("\n-\n"));
    EXPECT_TRUE(text.endsWith("\nt64:" + QByteArray(64, '0') + "\n"));

    // Who was signed in and when the service took it follow the chain's
    // link, only when one is there: the text above, without them, is the
    // one every version written before they were added was hashed by.
    entry.station.operatorName = "alice";
    const QByteArray withOperator =
        journal::VersionText("ABC", 7, 2, journal::EntryValues(entry), journal::kChainStart);
    EXPECT_EQ(withOperator, text + "t5:alice\n-\n");
}

}  // namespace
}  // namespace haldra::testing
