// What a filter picks and totals on the fixture journal, the plans SQLite
// makes of those queries, and the read-only connection's refusals.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>

#include "journal/journal_query.h"
#include "journal_fixture.h"

namespace haldra::testing {
namespace {

using journal::Filter;
using journal::Kind;
using journal::Outcome;

std::vector<std::string> IdsOf(QSqlDatabase& db, const Filter& filter, journal::Order order) {
    QSqlQuery query(db);
    EXPECT_TRUE(journal::Exec(query, journal::SelectOf(filter, order)))
        << query.lastError().text().toStdString();
    std::vector<std::string> ids;
    while (query.next()) {
        ids.push_back(query.value("id").toString().toStdString());
    }
    return ids;
}

class QueryTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(reader.Open()) << reader.error().toStdString(); }

    FixtureJournal fixture;
    journal::ReadOnlyJournal reader{fixture.path()};
};

TEST_F(QueryTest, FilterPicksRowsNewestFirst) {
    const std::vector<std::string> run = {"step-2", "step-1", "run-1"};
    const struct {
        const char* what;
        Filter filter;
        std::vector<std::string> ids;
    } cases[] = {
        {"no filter", {}, FixtureIds()},
        {"kind", {.kind = Kind::Timed}, {"timed-3", "timed-2", "timed-1"}},
        {"outcome", {.outcome = Outcome::Completed}, {"step-1", "run-1", "timed-1", "shutter-1"}},
        {"kind and outcome", {.kind = Kind::Step, .outcome = Outcome::UnitFault}, {"step-2"}},
        {"from inclusive, until exclusive",
         {.fromUtcMs = Utc("2026-12-01T08:00:00Z"), .untilUtcMs = Utc("2026-12-16T10:00:01Z")},
         {"run-1", "timed-1", "shutter-1"}},
        {"a millisecond before midnight",
         {.untilUtcMs = Utc("2026-12-01T00:00:00Z")}, {"connect-1"}},
        {"file name", {.text = "FAST"}, run},
        {"profile text", {.text = "gentle ramp"}, run},
        {"detail across a line end", {.text = "fault\nat"}, {"fault-1"}},
        {"percent is a character", {.text = "%"}, {"connect-1"}},
        {"underscore is a character", {.text = "0%_o"}, {"connect-1"}},
        {"no wildcard between", {.text = "5_%"}, {}},
        {"surrounding spaces", {.text = "  gentle  "}, run},
        {"text with kind", {.kind = Kind::Run, .text = "fast"}, {"run-1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(IdsOf(reader.database(), c.filter, journal::Order::NewestFirst), c.ids);
    }
    EXPECT_EQ(IdsOf(reader.database(), {}, journal::Order::OldestFirst), FixtureIds(false));
}

TEST_F(QueryTest, TotalsCountExposuresNotRuns) {
    const struct {
        const char* what;
        Filter filter;
        journal::Totals totals;
        const char* text;
    } cases[] = {
        // timed-1 completed unseen: its set 10 s; timed-3 still runs: none.
        {"all", {}, {6, 33'255, 17.8, 20.0},
         "6 exposures, total exposure time 0:00:33.3, total dose 17.80 J/cm², 20.00 J"},
        {"runs alone", {.kind = Kind::Run}, {0, 0, std::nullopt, std::nullopt},
         "0 exposures, total exposure time 0:00:00.0, no dose"},
        {"one shutter", {.kind = Kind::Shutter}, {1, 5'000, 2.5, std::nullopt},
         "1 exposure, total exposure time 0:00:05.0, total dose 2.50 J/cm²"},
        {"a run's steps by its file", {.text = "fast"}, {2, 5'910, 2.96, std::nullopt},
         "2 exposures, total exposure time 0:00:05.9, total dose 2.96 J/cm²"},
        {"both units", {.untilUtcMs = Utc("2026-12-16T00:00:00Z"), .outcome = Outcome::Completed},
         {2, 15'000, 2.5, 20.0},
         "2 exposures, total exposure time 0:00:15.0, total dose 2.50 J/cm², 20.00 J"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QString error;
        const journal::Totals totals = journal::ReadTotals(reader.database(), c.filter, &error);
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        EXPECT_EQ(totals.exposures, c.totals.exposures);
        EXPECT_EQ(totals.exposureMs, c.totals.exposureMs);
        ASSERT_EQ(totals.irradianceDose.has_value(), c.totals.irradianceDose.has_value());
        ASSERT_EQ(totals.powerDose.has_value(), c.totals.powerDose.has_value());
        if (totals.irradianceDose) {
            EXPECT_NEAR(*totals.irradianceDose, *c.totals.irradianceDose, 1e-9);
        }
        if (totals.powerDose) {
            EXPECT_NEAR(*totals.powerDose, *c.totals.powerDose, 1e-9);
        }
        EXPECT_EQ(journal::TotalsText(totals).toStdString(), c.text);
    }
}

TEST(ClockDurationTest, RoundsToTheTenthWithUnboundedHours) {
    const struct {
        std::int64_t ms;
        const char* text;
    } cases[] = {
        {0, "0:00:00.0"},         {49, "0:00:00.0"},         {50, "0:00:00.1"},
        {3'723'456, "1:02:03.5"}, {3'599'950, "1:00:00.0"}, {360'000'000, "100:00:00.0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(journal::ClockDuration(c.ms).toStdString(), c.text) << c.ms;
    }
}

// The window's queries on a million rows must read an index in order, not
// sort nor scan the table; the plans of the small file are those of the big
// one, since neither has statistics.
TEST_F(QueryTest, QueriesReadIndexesInOrder) {
    const Filter filters[] = {
        {},
        {.kind = Kind::Timed},
        {.outcome = Outcome::Stopped},
        {.fromUtcMs = 0, .untilUtcMs = Utc("2026-12-16T00:00:00Z")},
        {.fromUtcMs = 0, .untilUtcMs = 1, .kind = Kind::Step, .outcome = Outcome::Completed},
        {.text = "fast"},
    };
    auto plan = [&](journal::BoundSql statement) {
        statement.sql.prepend("EXPLAIN QUERY PLAN ");
        QSqlQuery query(reader.database());
        EXPECT_TRUE(journal::Exec(query, statement)) << query.lastError().text().toStdString();
        QStringList steps;
        while (query.next()) {
            steps << query.value(3).toString();
        }
        return steps.join("; ").toStdString();
    };
    for (const Filter& filter : filters) {
        for (const auto order : {journal::Order::NewestFirst, journal::Order::OldestFirst}) {
            const std::string select = plan(journal::SelectOf(filter, order));
            EXPECT_EQ(select.find("TEMP B-TREE"), std::string::npos) << select;
            EXPECT_NE(select.find("entries USING INDEX entries_by_"), std::string::npos) << select;
        }
        // Totals may read a covering index alone.
        const std::string totals = plan(journal::TotalsOf(filter));
        EXPECT_NE(totals.find("INDEX entries_"), std::string::npos) << totals;
    }
}

TEST(ReadOnlyJournalTest, RefusesWhatIsNoJournalAndMakesNothing) {
    QTemporaryDir folder;
    const QString missing = folder.filePath("journal.sqlite");
    journal::ReadOnlyJournal absent(missing);
    EXPECT_FALSE(absent.Open());
    EXPECT_TRUE(absent.missing());
    EXPECT_EQ(absent.error().toStdString(), "there is no such file");
    EXPECT_TRUE(QDir(folder.path()).isEmpty());

    QFile text(folder.filePath("notes.txt"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write(QByteArray(4096, 'x'));
    text.close();
    {
        QSqlDatabase other = QSqlDatabase::addDatabase("QSQLITE", "other-database");
        other.setDatabaseName(folder.filePath("other.sqlite"));
        ASSERT_TRUE(other.open());
        QSqlQuery(other).exec("CREATE TABLE things (name TEXT)");
        other.close();
    }
    QSqlDatabase::removeDatabase("other-database");
    const struct {
        QString path;
        const char* told;
    } refused[] = {
        {folder.path(), "it is a folder"},
        {text.fileName(), "it is not a journal"},
        {folder.filePath("other.sqlite"), "it is not a journal"},
    };
    for (const auto& r : refused) {
        journal::ReadOnlyJournal reader(r.path);
        EXPECT_FALSE(reader.Open()) << r.told;
        EXPECT_FALSE(reader.missing());
        EXPECT_NE(reader.error().toStdString().find(r.told), std::string::npos)
            << reader.error().toStdString();
    }
}

// The panel's writer keeps the file open in WAL mode while the window reads
// it; once the writer is gone, the file has no log beside it to share.
TEST(ReadOnlyJournalTest, ReadsWhileTheWriterHasItOpenAndAfter) {
    FixtureJournal fixture;
    {
        journal::JournalStore writer(fixture.path(), "open-writer");
        ASSERT_EQ(writer.Open(), journal::JournalStore::OpenResult::Opened);
        journal::Entry late = FixtureEntries().front();
        late.id = "late";
        late.startedUtcMs += 1000;
        ASSERT_TRUE(writer.Write(late));
        journal::ReadOnlyJournal reader(fixture.path());
        ASSERT_TRUE(reader.Open()) << reader.error().toStdString();
        EXPECT_EQ(IdsOf(reader.database(), {}, journal::Order::NewestFirst).front(), "late");
        // A page of rows left half read, as the window's table holds it,
        // keeps no row from being written.
        QSqlQuery page(reader.database());
        ASSERT_TRUE(journal::Exec(page, journal::SelectOf({}, journal::Order::NewestFirst)));
        ASSERT_TRUE(page.next());
        late.id = "later";
        EXPECT_TRUE(writer.Write(late)) << writer.error().toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(fixture.path() + "-wal"));
    journal::ReadOnlyJournal reader(fixture.path());
    ASSERT_TRUE(reader.Open()) << reader.error().toStdString();
    EXPECT_EQ(IdsOf(reader.database(), {}, journal::Order::NewestFirst).size(),
              FixtureIds().size() + 2);
}

}  // namespace
}  // namespace haldra::testing
