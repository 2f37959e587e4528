// haldra-cli --journal as a script runs it: the fixture's rows oldest first
// between the days and times asked for, in both formats, and the exit
// status and one line on stderr when it cannot list.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "journal/journal_store.h"
#include "journal_fixture.h"
#include "tests/support/run_command.h"

namespace haldra::testing {
namespace {

using CliRun = CommandRun;

// In a time zone far from UTC, so that a local reading of a time shows.
CliRun RunCli(const std::string& arguments, const std::string& environment = "") {
    return RunCommand("TZ=JST-9 " + environment + " " + HALDRA_CLI_PROGRAM + " " + arguments);
}

std::string Quoted(const QString& path) {
    return "'" + path.toStdString() + "'";
}

class JournalCliTest : public ::testing::Test {
  protected:
    std::string File() const { return "--journal --journal-file " + Quoted(fixture.path()); }

    FixtureJournal fixture;
};

TEST_F(JournalCliTest, ListsTheDaysAndTimesAskedForOldestFirst) {
    const std::vector<std::string> all = FixtureIds(false);
    auto from = [&](std::size_t first, std::size_t end) {
        return std::vector<std::string>(all.begin() + static_cast<long>(first),
                                        all.begin() + static_cast<long>(end));
    };
    // Days and times without an offset are the computer's local ones, nine
    // hours east of UTC here: connect-1, a millisecond before midnight UTC
    // on 30 November, is on 1 December.
    const struct {
        std::string arguments;
        std::vector<std::string> ids;
    } cases[] = {
        {"", all},
        {"--since 2026-12-16", from(3, 9)},
        // A day alone ends with its last millisecond.
        {"--until 2026-11-30", {}},
        {"--since 2026-12-01 --until 2026-12-01", from(0, 2)},
        {"--since 2026-12-01 --until 2026-12-16", from(0, 7)},
        // The days the Journal window shows From 17 December To 17 December.
        {"--since 2026-12-17 --until 2026-12-17", from(7, 9)},
        {"--since 2026-12-16T21:04:05.123Z", from(7, 9)},
        {"--since=2026-12-16 --until=2026-12-16T21:04:05.123Z", from(3, 7)},
        {"--since 2026-12-17T09:00+09:00", from(8, 9)},
        {"--until 2026-12-16T19:00:05", from(0, 5)},
        {"--until 2026-12-16T10:00:05Z", from(0, 5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const CliRun run = RunCli(File() + " " + c.arguments);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(CsvColumn(ParseCsv(run.out), "id"), c.ids);
    }
}

TEST_F(JournalCliTest, JsonGivesTheSameRowsOneObjectALine) {
    const CliRun run = RunCli(File() + " --format json --since 2026-12-16");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> ids;
    for (const QByteArray& line : run.out.trimmed().split('\n')) {
        const QJsonObject row = QJsonDocument::fromJson(line).object();
        ids.push_back(row["id"].toString().toStdString());
        if (row["id"] == "run-1") {
            EXPECT_EQ(row["file_name"].toString().toStdString(), kRunFile);
            EXPECT_EQ(row["started_utc"].toString(), "2026-12-16T10:00:00.000Z");
        }
    }
    const std::vector<std::string> all = FixtureIds(false);
    EXPECT_EQ(ids, std::vector<std::string>(all.begin() + 3, all.end()));
}

TEST_F(JournalCliTest, MistakenArgumentsAreNamed) {
    const struct {
        std::string arguments;
        std::string told;
    } cases[] = {
        {File() + " --since yesterday", "--since needs a day such as 2026-12-16"},
        {File() + " --until 2026-02-30", "--until needs a day"},
        {File() + " --since 2026-12-16T25:00Z", "--since needs a day"},
        {File() + " --format xml", "--format needs csv or json"},
        {File() + " --since 2026-12-17 --until 2026-12-16", "--since 2026-12-17 is not before"},
        {File() + " --until 2026-12-16T10:00Z --since 2026-12-16T10:00Z", "is not before"},
        {"--journal --journal-file", "--journal-file needs a file name"},
        {File() + " --port COM1", "--journal does not go with --port"},
        {"--since 2026-12-01", "unknown option --since"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const CliRun run = RunCli(c.arguments);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.err.find(c.told), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
    const CliRun help = RunCli("--help");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.contains("--journal-file FILE")) << help.out.toStdString();
}

TEST_F(JournalCliTest, AJournalThatIsNotThereIsToldAndNotMade) {
    QTemporaryDir dataHome;
    const std::string environment = "XDG_DATA_HOME=" + Quoted(dataHome.path());
    const QString defaultPath = dataHome.filePath("Haldra Control Panel/journal.sqlite");

    const CliRun missing = RunCli("--journal", environment);
    EXPECT_EQ(missing.exitCode, 4);
    EXPECT_EQ(missing.err, "haldra-cli: cannot read the journal " + defaultPath.toStdString() +
                               ": there is no such file\n");
    EXPECT_EQ(missing.out, "");
    const QString named = dataHome.filePath("none.sqlite");
    EXPECT_EQ(RunCli("--journal --journal-file " + Quoted(named)).exitCode, 4);
    EXPECT_TRUE(QDir(dataHome.path()).isEmpty());

    // Where the panel keeps it, it is found without being named.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(defaultPath).path()));
    ASSERT_TRUE(QFile::copy(fixture.path(), defaultPath));
    const CliRun found = RunCli("--journal --since 2026-12-17T08:00", environment);
    EXPECT_EQ(found.exitCode, 0) << found.err;
    EXPECT_EQ(CsvColumn(ParseCsv(found.out), "id"), std::vector<std::string>{"timed-3"});
}

// Damage deep inside the file is found before the first row is printed:
// a listing cut short half-way would pass for a whole one in a script.
TEST_F(JournalCliTest, ADamagedJournalIsToldAndNothingListed) {
    QTemporaryDir folder;
    const QString path = folder.filePath("journal.sqlite");
    {
        journal::JournalStore store(path, "damaged-maker");
        ASSERT_EQ(store.Open(), journal::JournalStore::OpenResult::Opened);
        QSqlDatabase& db = store.database();
        ASSERT_TRUE(db.transaction());
        QSqlQuery insert(db);
        ASSERT_TRUE(insert.prepare(
            "INSERT INTO entries (id, kind, station, os_user, started_utc_ms, outcome, detail, "
            "change_seq) VALUES (?, 'lamp on', 'bench-3', 'op', ?, '', ?, ?)"));
        for (int i = 0; i < 3000; ++i) {
            insert.addBindValue(QString("row-%1").arg(i));
            insert.addBindValue(1'797'000'000'000LL + i);
            insert.addBindValue(QString(200, QChar('a' + i % 26)));
            insert.addBindValue(i + 1);
            ASSERT_TRUE(insert.exec()) << insert.lastError().text().toStdString();
        }
        ASSERT_TRUE(db.commit());
        QSqlQuery(db).exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const qint64 page = 4096;
    ASSERT_TRUE(file.seek((file.size() * 3 / 4) / page * page));
    file.write(QByteArray(static_cast<int>(page), '\xff'));
    file.close();

    const CliRun run = RunCli("--journal --journal-file " + Quoted(path));
    EXPECT_EQ(run.exitCode, 4);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("is damaged"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("nothing was listed"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace haldra::testing
