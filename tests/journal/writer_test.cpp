// The writer when the journal cannot be written: the rows wait in memory,
// the state says why, and they are written once the cause is gone; a file
// that is no journal is moved aside, never written over.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "journal/journal_store.h"
#include "journal/journal_writer.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/wait_for.h"

namespace haldra::testing {
namespace {

using namespace std::chrono_literals;
using journal::JournalWriter;

journal::Entry Row(int n) {
    journal::Entry entry;
    entry.id = "row-" + std::to_string(n);
    entry.kind = journal::Kind::LampOn;
    entry.station = {"bench-3", "operator", 1, "", ""};
    entry.startedUtcMs = 1'700'000'000'000 + n;
    return entry;
}

// Something in the way of the journal, and how it is taken away (nothing
// when it stays).
struct Obstacle {
    std::function<void(const QString& path)> put;
    std::function<void(const QString& path)> remove;
};

struct Case {
    const char* name;
    std::function<std::shared_ptr<Obstacle>()> make;
};

// The case's name is in the test's name already; the list of tests shows no bytes.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class UnwritableJournalTest : public ::testing::TestWithParam<Case> {
  protected:
    QTemporaryDir dir;
};

TEST_P(UnwritableJournalTest, RowsWaitAndAreWrittenOnceTheCauseIsGone) {
    // The path lies in a "data" folder that does not exist yet, so the writer has to make it; the
    // last case blocks exactly that folder.
    const QString path = dir.filePath("data/journal.sqlite");
    const auto obstacle = GetParam().make();
    obstacle->put(path);
    ManualClock clock;
    // The obstacle is in place before the writer is made, so its very first attempt to write meets
    // it.
    auto writer = std::make_unique<JournalWriter>(path, clock, 50ms);
    for (int n = 1; n <= 3; ++n) {
        writer->Put(Row(n));
    }
    // WaitFor polls the health until it reports failing; if it never does, the test stops with
    // "never told".
    ASSERT_TRUE(WaitFor([&] { return writer->health().failing; })) << "never told";
    const auto failing = writer->health();
    EXPECT_FALSE(failing.problem.isEmpty());
    // All three rows still wait in memory, and failing on each of them counts as a single episode,
    // not three.
    EXPECT_EQ(failing.waiting, 3u);
    EXPECT_EQ(failing.episodes, 1u);
    // A case whose obstacle has no remove ends here, after the failing state has been checked.
    if (!obstacle->remove) {
        return;
    }
    obstacle->remove(path);
    // Once the cause is gone the queue must drain to zero; if it does not, the message shows the
    // problem the writer last reported.
    ASSERT_TRUE(WaitFor([&] { return writer->health().waiting == 0; }))
        << writer->health().problem.toStdString();
    EXPECT_FALSE(writer->health().failing);
    // The writer is destroyed before the file is opened again, so the check reads what the writer
    // left behind.
    writer.reset();
    journal::JournalStore store(path, "check");
    ASSERT_EQ(store.Open(), journal::JournalStore::OpenResult::Opened);
    // Exactly three rows are expected: none lost and none written twice after the retries.
    EXPECT_EQ(store.ReadAll().size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, UnwritableJournalTest,
    ::testing::Values(
        Case{"AFolderInItsPlace",
             [] {
                 // mkpath makes a folder at the journal's own file path, so no file can be created
                 // there; removeRecursively takes the folder away again.
                 return std::make_shared<Obstacle>(Obstacle{
                     [](const QString& path) { QDir().mkpath(path); },
                     [](const QString& path) { QDir(path).removeRecursively(); }});
             }},
        // The superuser too is stopped by a full disk, as by nothing else
        // a test can set up.
        Case{"AFullDisk",
             [] {
                 // The limit sits in a shared pointer that both lambdas capture, so remove resets
                 // the very FileSizeLimit that put created; the limit lasts as long as that
                 // object.
                 auto limit = std::make_shared<std::unique_ptr<FileSizeLimit>>();
                 return std::make_shared<Obstacle>(Obstacle{
                     [limit](const QString&) {
                         *limit = std::make_unique<FileSizeLimit>(kFullDisk);
                     },
                     [limit](const QString&) { limit->reset(); }});
             }},
        Case{"LockedByAnotherProgram",
             [] {
                 // The locker is shared in the same way, so the store that put opens is the one
                 // remove rolls back and closes.
                 auto locker = std::make_shared<std::unique_ptr<journal::JournalStore>>();
                 return std::make_shared<Obstacle>(Obstacle{
                     [locker](const QString& path) {
                         *locker = std::make_unique<journal::JournalStore>(path, "locker");
                         // An ASSERT inside a lambda returns only from that lambda; the test
                         // itself goes on.
                         ASSERT_EQ((*locker)->Open(), journal::JournalStore::OpenResult::Opened);
                         // BEGIN EXCLUSIVE takes SQLite's exclusive lock, which keeps the writer
                         // out until the ROLLBACK in remove.
                         QSqlQuery(( *locker)->database()).exec("BEGIN EXCLUSIVE");
                     },
                     [locker](const QString&) {
                         QSqlQuery((*locker)->database()).exec("ROLLBACK");
                         locker->reset();
                     }});
             }},
        Case{"AFileWhereItsFolderShouldBe",
             [] {
                 // For ".../data/journal.sqlite" this gives ".../data", the folder the journal
                 // should be in.
                 const auto folder = [](const QString& path) {
                     return QFileInfo(path).absolutePath();
                 };
                 return std::make_shared<Obstacle>(Obstacle{
                     [folder](const QString& path) {
                         QFile file(folder(path));
                         // Opening write-only creates an empty plain file where the folder
                         // belongs; the file is closed when it goes out of scope.
                         ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                     },
                     [folder](const QString& path) { QFile::remove(folder(path)); }});
             }}),
    [](const auto& each) { return std::string(each.param.name); });

TEST(DamagedJournalTest, IsMovedAsideWholeAndANewJournalStarted) {
    QTemporaryDir dir;
    const QString path = dir.filePath("journal.sqlite");
    // These are 8192 bytes of 'x', with no SQLite header, so the file cannot be opened as a
    // journal.
    const QByteArray damaged(8192, 'x');
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(damaged);
    }
    ManualClock clock;
    {
        JournalWriter writer(path, clock, 50ms);
        writer.Put(Row(1));
        ASSERT_TRUE(writer.Flush(15s)) << writer.health().problem.toStdString();
        // setAsideAs names the place the old file was moved to, and its bytes are compared in
        // full, so the file was moved whole, not truncated or rewritten.
        const QString aside = writer.health().setAsideAs;
        ASSERT_FALSE(aside.isEmpty());
        QFile moved(aside);
        ASSERT_TRUE(moved.open(QIODevice::ReadOnly));
        EXPECT_EQ(moved.readAll(), damaged);
    }
    journal::JournalStore store(path, "new");
    ASSERT_EQ(store.Open(), journal::JournalStore::OpenResult::Opened);
    // The new journal holds only the one row put after the old file was set aside.
    EXPECT_EQ(store.ReadAll().size(), 1u);
}

TEST(DamagedJournalTest, DamageInsideTheFileIsFoundAtStartAndTheFileSetAside) {
    QTemporaryDir dir;
    const QString path = dir.filePath("journal.sqlite");
    {
        journal::JournalStore store(path, "old");
        ASSERT_EQ(store.Open(), journal::JournalStore::OpenResult::Opened);
        QSqlQuery(store.database()).exec("PRAGMA synchronous = OFF");  // only to be quick
        for (int n = 0; n < 2000; ++n) {
            ASSERT_TRUE(store.Write(Row(n)));
        }
    }
    {
        // Whole pages in the middle: the head, and with it the schema,
        // still reads.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // 2000 rows give a file of more than 40 pages of 4096 bytes, so the damaged pages fall
        // well inside it.
        ASSERT_GT(file.size(), 40 * 4096);
        // Pages 20 to 22 (bytes 81920 to 94207) are overwritten, while the first page stays
        // intact, so opening the file alone would not reveal the damage.
        file.seek(20 * 4096);
        file.write(QByteArray(3 * 4096, 'x'));
    }
    ManualClock clock;
    {
        JournalWriter writer(path, clock, 50ms);
        writer.Put(Row(5000));
        ASSERT_TRUE(writer.Flush(15s)) << writer.health().problem.toStdString();
        EXPECT_FALSE(writer.health().setAsideAs.isEmpty());
    }
    journal::JournalStore store(path, "new");
    ASSERT_EQ(store.Open(), journal::JournalStore::OpenResult::Opened);
    // Only row 5000 is in the new journal; none of the 2000 old rows are carried over into it.
    EXPECT_EQ(store.ReadAll().size(), 1u);
}

}  // namespace
}  // namespace haldra::testing
