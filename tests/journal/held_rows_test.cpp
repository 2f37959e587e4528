// Rows the journal has not taken when the writer ends: held in a file of
// their own elsewhere and written at the next start after a row saying so;
// when they cannot even be held, counted, and the next start records the
// loss.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "journal/journal_store.h"
#include "journal/journal_writer.h"
#include "tests/support/file_size_limit.h"
#include "tests/journal/lamp_on_row.h"
#include "tests/support/wait_for.h"

namespace haldra::testing {
namespace {

using namespace std::chrono_literals;
using journal::JournalWriter;
using journal::Kind;

// Every kind of value a row has, and text a line-based file could trip on.
journal::Entry FullRow() {
    // Sets every field, with values that would break a lossy format. The file name has non-ASCII
    // text and quotes, the detail has a newline, a tab and braces, and 0.1 + 0.2 and 1/3 are
    // inexact doubles. The equality check at the next start therefore proves an exact round trip
    // through the hold file.
    journal::Entry entry = Row("full");
    entry.kind = Kind::Step;
    entry.unit.port = "COM5";
    entry.unit.firmware = "board 2.3";
    entry.unit.lampType = "Standard";
    entry.unit.lampHours = 118;
    entry.startedUtcMs = 1'765'000'000'123;
    // Ended minus started is 1'765'000'012'456 - 1'765'000'000'123 = 12'333 ms, which matches
    // measuredMs below.
    entry.endedUtcMs = 1'765'000'012'456;
    entry.outcome = journal::Outcome::ClosedEarly;
    entry.statusWord = 129;
    entry.setTenths = 120;
    entry.intensityMode = journal::IntensityMode::Irradiance;
    entry.setpoint = 0.1 + 0.2;
    entry.maxOutput = 21.5;
    entry.lightGuideMm = 5;
    entry.measuredMs = 12'333;
    entry.dose = 1.0 / 3.0;
    entry.intensityReading = 2.25e-7;
    entry.runId = "run-1";
    entry.step = 3;
    entry.cycle = 2;
    entry.profileId = "abc123";
    entry.fileName = "Härtung \"B\".ramp";
    entry.cyclesPlanned = 5;
    entry.cyclesCompleted = 1;
    entry.detail = "two\nlines, a tab\t and a {\"brace\"}";
    return entry;
}

// Returns null when no row has the id, so ASSERT_TRUE on the result can come before a dereference.
const journal::Entry* Find(const std::vector<journal::Entry>& rows, const std::string& id) {
    const auto found =
        std::find_if(rows.begin(), rows.end(), [&](const auto& row) { return row.id == id; });
    return found == rows.end() ? nullptr : &*found;
}

// Keeps only the writer's own notes, whose number and text the tests check.
std::vector<journal::Entry> JournalRows(const std::vector<journal::Entry>& rows) {
    std::vector<journal::Entry> journal;
    std::copy_if(rows.begin(), rows.end(), std::back_inserter(journal),
                 [](const auto& row) { return row.kind == Kind::Journal; });
    return journal;
}

class JournalHeldAtExitTest : public ::testing::Test {
  protected:
    // Every writer a test starts uses the same short retry and exit limits and the same two hold
    // folders, in order.
    std::unique_ptr<JournalWriter> Start(const QString& journal) {
        JournalWriter::Options options;
        options.retryInterval = 50ms;
        options.exitLimit = 200ms;
        options.holdFolders = folders;
        return std::make_unique<JournalWriter>(journal, clock, options);
    }
    // A folder where the journal file should be: it cannot be written.
    void Block() { ASSERT_TRUE(QDir().mkpath(path)); }
    // Removes the blocking folder, so the next writer can create the journal file at the path.
    void Unblock() { ASSERT_TRUE(QDir(path).removeRecursively()); }

    // The journal once a writer started on it has written what it was given.
    std::vector<journal::Entry> NextStart() {
        // A fresh writer plays the next program start. Flushing gives it time to write held rows,
        // and reset closes it before the store reads.
        auto writer = Start(path);
        EXPECT_TRUE(writer->Flush(15s)) << writer->health().problem.toStdString();
        writer.reset();
        journal::JournalStore store(path, "read-back");
        EXPECT_EQ(store.Open(), journal::JournalStore::OpenResult::Opened);
        return store.ReadAll();
    }

    // Lists every file, hidden ones included, in both hold folders. An empty list means each held
    // file was removed once it had been written.
    QStringList Leftovers() const {
        QStringList left;
        for (const QString& folder : folders) {
            left << QDir(folder).entryList(QDir::Files | QDir::Hidden);
        }
        return left;
    }

    QTemporaryDir dir;
    const QString path = dir.filePath("data/journal.sqlite");
    const QStringList folders{dir.filePath("state/held"), dir.filePath("var-tmp/held")};
    ManualClock clock;
};

class JournalHeldInFolderTest : public JournalHeldAtExitTest,
                                public ::testing::WithParamInterface<int> {};

TEST_P(JournalHeldInFolderTest, RowsWaitingAtTheEndAreWrittenAtTheNextStartAfterARowSayingSo) {
    // The index of the hold folder the rows are expected to end up in.
    const int folder = GetParam();
    if (folder == 1) {
        // Something else where the first folder should be.
        ASSERT_TRUE(QDir().mkpath(dir.filePath("state")));
        // A plain file where the first folder should be keeps that folder from being made, so the
        // writer falls back to the second.
        QFile file(folders[0]);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    Block();
    auto writer = Start(path);
    writer->Put(FullRow());
    writer->Put(Row("second"));
    // Two rows and this profile make the three unwritten items counted at End.
    writer->PutProfile({"abc123", "step 1\n"});
    // Waiting until the writer reports failing makes End run after a write has really failed.
    ASSERT_TRUE(WaitFor([&] { return writer->health().failing; }));
    const JournalWriter::Ending ending = writer->End();
    EXPECT_EQ(ending.unwritten, 3u);
    EXPECT_EQ(ending.lost, 0u);
    ASSERT_TRUE(ending.heldIn.startsWith(folders[folder] + '/')) << ending.heldIn.toStdString();
    EXPECT_EQ(journal::EndingText(ending, path),
              "3 journal records could not be written to " + path +
                  " (a folder is where the journal file should be); they were kept in " +
                  ending.heldIn + " and will be written at the next start");
    writer.reset();

    // Another journal's writer leaves them be.
    auto other = Start(dir.filePath("other.sqlite"));
    ASSERT_TRUE(other->Flush(15s));
    other.reset();
    ASSERT_TRUE(QFileInfo::exists(ending.heldIn));

    Unblock();
    const auto rows = NextStart();
    // The three rows are "full", "second" and one note. The profile is stored apart and is read
    // separately below.
    ASSERT_EQ(rows.size(), 3u);
    ASSERT_TRUE(Find(rows, "full"));
    EXPECT_EQ(*Find(rows, "full"), FullRow());
    EXPECT_TRUE(Find(rows, "second"));
    const auto said = JournalRows(rows);
    ASSERT_EQ(said.size(), 1u);
    // rfind with position 0 returning 0 means the detail starts with this text.
    EXPECT_EQ(said[0].detail.rfind("3 records held over: when the program ended at ", 0), 0u)
        << said[0].detail;
    EXPECT_NE(said[0].detail.find(ending.heldIn.toStdString()), std::string::npos);
    journal::JournalStore store(path, "profile");
    ASSERT_EQ(store.Open(), journal::JournalStore::OpenResult::Opened);
    EXPECT_EQ(store.ReadProfile("abc123"), (journal::StoredProfile{"abc123", "step 1\n"}));
    EXPECT_TRUE(Leftovers().isEmpty()) << Leftovers().join(", ").toStdString();
}

INSTANTIATE_TEST_SUITE_P(Folders, JournalHeldInFolderTest, ::testing::Values(0, 1),
                         [](const auto& each) {
                             return std::string(each.param == 0 ? "TheFirst"
                                                                : "TheSecondWhenTheFirstIsBlocked");
                         });

// The second start is blocked too. Its End holds the first run's row, the note about it and its
// own row, which is 3, and the first hold file is folded into the new one.
TEST_F(JournalHeldAtExitTest, HeldRowsOutlastAStartThatCannotWriteEither) {
    Block();
    auto writer = Start(path);
    writer->Put(Row("first run"));
    const QString firstHeld = writer->End().heldIn;
    ASSERT_FALSE(firstHeld.isEmpty());
    writer.reset();

    writer = Start(path);
    writer->Put(Row("second run"));
    ASSERT_TRUE(WaitFor([&] { return writer->health().failing; }));
    const JournalWriter::Ending second = writer->End();
    writer.reset();
    // The first run's row, the row telling of it, and the second run's.
    EXPECT_EQ(second.unwritten, 3u);
    ASSERT_FALSE(second.heldIn.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(firstHeld));

    Unblock();
    const auto rows = NextStart();
    EXPECT_TRUE(Find(rows, "first run"));
    EXPECT_TRUE(Find(rows, "second run"));
    // There is one note for each hold: the first run's and the second run's.
    EXPECT_EQ(JournalRows(rows).size(), 2u);
    EXPECT_TRUE(Leftovers().isEmpty()) << Leftovers().join(", ").toStdString();
}

struct NoHold {
    const char* name;
    // Makes the journal and the folders to hold rows in fail; what it
    // returns lives until the writer has ended.
    std::function<std::shared_ptr<void>(const QStringList& folders)> make;
    bool noted;  // a note of the loss can still be left
};

void PrintTo(const NoHold& c, std::ostream* out) {
    *out << c.name;
}

class JournalLostAtExitTest : public JournalHeldAtExitTest,
                              public ::testing::WithParamInterface<NoHold> {};

TEST_P(JournalLostAtExitTest, RowsThatCannotBeHeldAreCountedAndTheNextStartRecordsTheLoss) {
    Block();
    auto writer = Start(path);
    for (const char* id : {"a", "b", "c"}) {
        writer->Put(Row(id));
    }
    ASSERT_TRUE(WaitFor([&] { return writer->health().failing; }));
    JournalWriter::Ending ending;
    {
        // The failure lasts only for End and ends with this block.
        const auto failing = GetParam().make(folders);
        ending = writer->End();
    }
    writer.reset();
    EXPECT_EQ(ending.unwritten, 3u);
    EXPECT_EQ(ending.lost, 3u);
    EXPECT_TRUE(ending.heldIn.isEmpty());
    EXPECT_FALSE(ending.holdProblem.isEmpty());
    // lostNotedIn is empty exactly in the cases where no note can be left.
    EXPECT_EQ(ending.lostNotedIn.isEmpty(), !GetParam().noted);
    const QString text = journal::EndingText(ending, path);
    EXPECT_TRUE(text.startsWith("3 journal records could not be written to " + path))
        << text.toStdString();
    EXPECT_TRUE(text.contains("; 3 records were lost")) << text.toStdString();
    EXPECT_EQ(text.contains("no note of the loss could be left"), !GetParam().noted)
        << text.toStdString();

    // Clears any files left in the folders' places by NoFolderToHoldThemIn, so the next start is
    // not blocked by them.
    for (const QString& folder : folders) {
        QFile::remove(folder);  // a file in a folder's place
    }
    Unblock();
    const auto rows = NextStart();
    const auto said = JournalRows(rows);
    // Without a note the next start cannot know of the loss, so no journal row is expected.
    ASSERT_EQ(said.size(), GetParam().noted ? 1u : 0u);
    if (GetParam().noted) {
        EXPECT_EQ(said[0].detail.rfind("3 records lost: when the program ended at ", 0), 0u)
            << said[0].detail;
        EXPECT_TRUE(Leftovers().isEmpty()) << Leftovers().join(", ").toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Causes, JournalLostAtExitTest,
    ::testing::Values(
        // A full disk takes no file's bytes but still an empty file's name.
        NoHold{"AFullDisk",
               [](const QStringList&) { return std::make_shared<FileSizeLimit>(kFullDisk); },
               true},
        NoHold{"NoFolderToHoldThemIn",
               [](const QStringList& folders) {
                   // Makes each folder's parent, then puts an empty file at the folder's path so
                   // no folder can be created there.
                   for (const QString& folder : folders) {
                       QDir().mkpath(QFileInfo(folder).absolutePath());
                       (void)QFile(folder).open(QIODevice::WriteOnly);
                   }
                   // Nothing needs undoing when End has finished, so an empty pointer is returned.
                   // The files are removed later, before the next start.
                   return std::shared_ptr<void>();
               },
               false}),
    [](const auto& each) { return std::string(each.param.name); });

}  // namespace
}  // namespace haldra::testing
