// The journal file removed or replaced while the writer has it open: the
// rows after that go to a journal at the path again, never into a file
// nobody can reach any more, and the first of them says what happened.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "journal/entry_sql.h"
#include "journal/journal_store.h"
#include "journal/journal_writer.h"
#include "tests/journal/lamp_on_row.h"
#include "tests/support/wait_for.h"

namespace haldra::testing {
namespace {

using namespace std::chrono_literals;
using journal::JournalWriter;
using journal::Kind;

// The journal's rows in the order they were first written.
std::vector<journal::Entry> InWriteOrder(const QString& path) {
    // Opens a separate store and checks its integrity, so a journal that took in a stale log fails
    // here and not later.
    journal::JournalStore store(path, "read-back");
    EXPECT_EQ(store.Open(), journal::JournalStore::OpenResult::Opened);
    EXPECT_TRUE(store.CheckIntact()) << store.error().toStdString();
    QSqlQuery query(store.database());
    // Rowid order is taken as write order; ReadAll is not used because its order is not what these
    // tests compare.
    EXPECT_TRUE(query.exec("SELECT * FROM entries ORDER BY rowid"));
    std::vector<journal::Entry> rows;
    while (query.next()) {
        rows.push_back(journal::EntryFromRecord(query.record()));
    }
    return rows;
}

// The writer's own notes get the fixed name "journal", because the test sets no id for them and
// the expected lists must still name them.
std::vector<std::string> Ids(const std::vector<journal::Entry>& rows) {
    std::vector<std::string> ids;
    for (const auto& row : rows) {
        ids.push_back(row.kind == Kind::Journal ? "journal" : row.id);
    }
    return ids;
}

class JournalFileGoneTest : public ::testing::Test {
  protected:
    // The short retry interval makes recovery quick, and the hold folder lies inside the temporary
    // folder. The "before" row is flushed so the file exists with content before any test takes it
    // away.
    void SetUp() override {
        JournalWriter::Options options;
        options.retryInterval = 50ms;
        options.holdFolders = QStringList{dir.filePath("held")};
        writer = std::make_unique<JournalWriter>(path, clock, options);
        writer->Put(Row("before"));
        ASSERT_TRUE(writer->Flush(15s)) << writer->health().problem.toStdString();
    }

    // Puts a row after the file went and waits until it is written.
    void PutAfter() {
        writer->Put(Row("after"));
        ASSERT_TRUE(writer->Flush(15s)) << writer->health().problem.toStdString();
        // Destroying the writer closes the file before InWriteOrder opens it.
        writer.reset();
    }

    QTemporaryDir dir;
    const QString path = dir.filePath("journal.sqlite");
    ManualClock clock;
    std::unique_ptr<JournalWriter> writer;
};

struct Removal {
    const char* name;
    std::function<void(const QString& path)> remove;
    // When set, the test waits for the writer to restart on its own before any new row is put.
    bool waitUntilNoticed;  // noticed while nothing is written
};

// Gives gtest the case's name for its output instead of raw bytes.
void PrintTo(const Removal& removal, std::ostream* out) {
    *out << removal.name;
}

class JournalFileRemovedTest : public JournalFileGoneTest,
                               public ::testing::WithParamInterface<Removal> {};

TEST_P(JournalFileRemovedTest, RowsAfterItGoToANewJournalThatSaysSoFirst) {
    GetParam().remove(path);
    if (GetParam().waitUntilNoticed) {
        // One restart with no row pending shows the writer noticed the removal while idle.
        ASSERT_TRUE(WaitFor([&] { return writer->health().restarts == 1; }));
    }
    // Health is read here because PutAfter destroys the writer.
    const auto health = writer->health();
    PutAfter();
    const auto rows = InWriteOrder(path);
    // "before" is absent: the new journal starts empty, its first row is the writer's note and
    // "after" follows.
    ASSERT_EQ(Ids(rows), (std::vector<std::string>{"journal", "after"}));
    EXPECT_NE(rows[0].detail.find("the journal file " + path.toStdString() +
                                  " was removed while the program ran; a new journal was started"),
              std::string::npos)
        << rows[0].detail;
    EXPECT_NE(rows[0].detail.find("Records written before then"), std::string::npos);
    // The reason is only recorded when the removal was noticed before a write, so only those cases
    // check it.
    if (GetParam().waitUntilNoticed) {
        EXPECT_EQ(health.restartedBecause, "the journal file was removed while the program ran");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ways, JournalFileRemovedTest,
    ::testing::Values(
        Removal{"WithItsLogAndIndex",
                [](const QString& path) {
                    // Removes the SQLite database together with its write-ahead log and
                    // shared-memory files.
                    for (const char* suffix : {"", "-wal", "-shm"}) {
                        ASSERT_TRUE(QFile::remove(path + suffix));
                    }
                },
                false},
        // What is left of the old file must not be taken into the new one.
        Removal{"AloneItsLogLeftBehind",
                [](const QString& path) { ASSERT_TRUE(QFile::remove(path)); }, false},
        Removal{"MovedAway",
                [](const QString& path) { ASSERT_TRUE(QFile::rename(path, path + ".old")); },
                false},
        Removal{"WhileNothingIsWritten",
                [](const QString& path) {
                    // No assert here, because the log files may not exist at this moment.
                    for (const char* suffix : {"", "-wal", "-shm"}) {
                        QFile::remove(path + suffix);
                    }
                },
                true}),
    [](const auto& each) { return std::string(each.param.name); });

// A separate journal holding one "restored" row takes the path. The writer keeps that row, then
// adds its note and "after".
TEST_F(JournalFileGoneTest, AnotherJournalPutInItsPlaceIsWrittenOnAfterARowSayingSo) {
    const QString other = dir.filePath("restored.sqlite");
    {
        journal::JournalStore store(other, "restored");
        ASSERT_EQ(store.Open(), journal::JournalStore::OpenResult::Opened);
        ASSERT_TRUE(store.Write(Row("restored")));
    }
    // Renamed over it, as a restore from a copy would; the old file's log
    // stays at the path and must not be read into this one.
    ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()),
              0);
    PutAfter();
    const auto rows = InWriteOrder(path);
    ASSERT_EQ(Ids(rows), (std::vector<std::string>{"restored", "journal", "after"}));
    EXPECT_NE(rows[1].detail.find("was replaced by another file while the program ran"),
              std::string::npos)
        << rows[1].detail;
}

// 8192 bytes of 'x' are not a database, so the writer moves the file aside unchanged and starts a
// new journal at the path.
TEST_F(JournalFileGoneTest, AFileThatIsNoJournalPutInItsPlaceIsMovedAsideWhole) {
    const QByteArray foreign(8192, 'x');
    const QString other = dir.filePath("foreign");
    {
        QFile file(other);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(foreign);
    }
    ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()),
              0);
    writer->Put(Row("after"));
    ASSERT_TRUE(writer->Flush(15s)) << writer->health().problem.toStdString();
    // setAsideAs is read from health while the writer still exists, since health is gone after
    // reset.
    QFile aside(writer->health().setAsideAs);
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly)) << aside.fileName().toStdString();
    EXPECT_EQ(aside.readAll(), foreign);
    writer.reset();
    // Only the new journal's rows remain at the path; the foreign bytes are only in the file set
    // aside.
    EXPECT_EQ(Ids(InWriteOrder(path)), (std::vector<std::string>{"journal", "after"}));
}

}  // namespace
}  // namespace haldra::testing
