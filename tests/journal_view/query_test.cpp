// What a filter picks and totals on the fixture journal, the same whether
// a text is found by looking at each row or from the trigram table, pages
// that follow one another through rows of the same time, the plans SQLite
// makes of those queries, the trigram table kept in step with the rows,
// and the read-only connection's refusals.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>

#include "journal/journal_query.h"
#include "journal_fixture.h"

namespace haldra::testing {
namespace {

using journal::Filter;
using journal::Kind;
using journal::Outcome;

std::vector<std::string> IdsOf(QSqlDatabase& db, const Filter& filter, journal::Order order,
                               const journal::Plan& plan = {}) {
    QSqlQuery query(db);
    EXPECT_TRUE(journal::Exec(query, journal::SelectOf(filter, order, plan)))
        << query.lastError().text().toStdString();
    std::vector<std::string> ids;
    while (query.next()) {
        ids.push_back(query.value("id").toString().toStdString());
    }
    return ids;
}

constexpr journal::Plan kScan{journal::Dialect::File, journal::TextLookup::Scan};
constexpr journal::Plan kIndex{journal::Dialect::File, journal::TextLookup::Index};

// The steps SQLite's plan of the statement takes, joined by "; ".
std::string PlanOf(QSqlDatabase& db, journal::BoundSql statement) {
    statement.sql.prepend("EXPLAIN QUERY PLAN ");
    QSqlQuery query(db);
    EXPECT_TRUE(journal::Exec(query, statement)) << query.lastError().text().toStdString();
    QStringList steps;
    while (query.next()) {
        steps << query.value(3).toString();
    }
    return steps.join("; ").toStdString();
}

journal::Entry Event(const std::string& id, std::int64_t startedUtcMs, const std::string& detail,
                     const std::string& fileName = "") {
    journal::Entry e;
    e.id = id;
    e.kind = journal::Kind::Fault;
    e.station = {"bench-b", "ben", 77, "", ""};
    e.startedUtcMs = startedUtcMs;
    e.detail = detail;
    e.fileName = fileName;
    return e;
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
        EXPECT_EQ(IdsOf(reader.database(), c.filter, journal::Order::NewestFirst, kScan), c.ids);
        EXPECT_EQ(IdsOf(reader.database(), c.filter, journal::Order::NewestFirst, kIndex), c.ids)
            << "found from the trigram table";
    }
    EXPECT_EQ(IdsOf(reader.database(), {}, journal::Order::OldestFirst), FixtureIds(false));
}

// The trigrams fold the case of every letter and know no % or _; what LIKE
// means is what is found, and texts too short to have a trigram are found
// all the same.
TEST(QueryTextTest, FoundFromTheTrigramsAsByLookingAtEachRow) {
    FixtureJournal fixture;
    AddRows(fixture.path(), {Event("accents", Utc("2026-12-18T08:00:00Z"), "Température élevée"),
                             Event("quote", Utc("2026-12-18T08:00:01Z"), "", "say \"hi\".txt"),
                             Event("backslash", Utc("2026-12-18T08:00:02Z"), "C:\\cure\\fast"),
                             Event("upper", Utc("2026-12-18T08:00:03Z"), "LAMP OUT")});
    journal::ReadOnlyJournal reader(fixture.path());
    ASSERT_TRUE(reader.Open()) << reader.error().toStdString();
    ASSERT_TRUE(reader.textIndexed());
    const std::vector<std::string> run = {"step-2", "step-1", "run-1"};
    const struct {
        const char* text;
        std::vector<std::string> ids;
    } cases[] = {
        {"élevée", {"accents"}},
        {"TEMPérature", {"accents"}},
        {"ÉLEVÉE", {}},  // LIKE folds ASCII letters only
        {"é", {"accents"}},
        {"mp", {"upper", "accents", "step-2", "step-1", "run-1"}},  // "a gentle ramp"
        {"\"hi\"", {"quote"}},
        {"\\cure\\", {"backslash"}},
        {"lamp out", {"upper"}},
        {"cure", {"backslash", "step-2", "step-1", "run-1"}},
        {"gentle", run},
        {"no such text", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Filter filter{.text = QString::fromUtf8(c.text)};
        EXPECT_EQ(IdsOf(reader.database(), filter, journal::Order::NewestFirst, kScan), c.ids);
        EXPECT_EQ(IdsOf(reader.database(), filter, journal::Order::NewestFirst, kIndex), c.ids);
        auto totals = [&](const journal::Plan& plan) {
            QSqlQuery query(reader.database());
            EXPECT_TRUE(journal::Exec(query, journal::TotalsOf(filter, plan)));
            EXPECT_TRUE(query.next());
            return QStringList{query.value(0).toString(), query.value(1).toString(),
                               query.value(2).toString(), query.value(3).toString()};
        };
        EXPECT_EQ(totals(kIndex), totals(kScan));
    }
}

// The window reads a page at a time, each page beginning after the last
// row of the one before: rows that started in the same millisecond are
// neither lost nor shown twice at a page's edge, in either order and
// however a text is found.
TEST(QueryPageTest, PagesFollowOneAnotherThroughRowsOfTheSameTime) {
    FixtureJournal fixture;
    std::vector<journal::Entry> rows;
    for (int i = 0; i < 60; ++i) {
        rows.push_back(Event("tied-" + std::to_string(i), Utc("2026-12-20T00:00:00Z") + i % 4,
                             i % 3 == 0 ? "paged fault" : "other"));
    }
    AddRows(fixture.path(), rows);
    journal::ReadOnlyJournal reader(fixture.path());
    ASSERT_TRUE(reader.Open()) << reader.error().toStdString();
    const Filter filters[] = {{}, {.kind = Kind::Fault}, {.text = "paged"}, {.text = "ed"}};
    for (const Filter& filter : filters) {
        for (const auto order : {journal::Order::NewestFirst, journal::Order::OldestFirst}) {
            for (const journal::Plan& plan : {kScan, kIndex}) {
                SCOPED_TRACE(filter.text.toStdString() + (filter.kind ? " kind" : "") +
                             (order == journal::Order::NewestFirst ? " newest" : " oldest") +
                             (plan == kIndex ? " indexed" : " scanned"));
                std::vector<std::string> paged;
                std::optional<journal::PageKey> after;
                int pages = 0;
                do {
                    QString error;
                    const auto page =
                        journal::ReadPage(reader.database(), filter, order, after, 7, plan, error);
                    ASSERT_TRUE(page) << error.toStdString();
                    ASSERT_LE(page->rows.size(), 7u);
                    for (const journal::Entry& e : page->rows) {
                        paged.push_back(e.id);
                    }
                    after = page->next;
                    ASSERT_LT(++pages, 100);
                } while (after);
                EXPECT_EQ(paged, IdsOf(reader.database(), filter, order, plan));
            }
        }
    }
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
    auto plan = [&](const journal::BoundSql& statement) {
        return PlanOf(reader.database(), statement);
    };
    for (const Filter& filter : filters) {
        for (const auto order : {journal::Order::NewestFirst, journal::Order::OldestFirst}) {
            const std::string select = plan(journal::SelectOf(filter, order));
            EXPECT_EQ(select.find("TEMP B-TREE"), std::string::npos) << select;
            EXPECT_NE(select.find("entries USING INDEX entries_by_"), std::string::npos) << select;
            // A later page begins at its key, in the same index.
            const std::string page = plan(journal::PageOf(
                filter, order, journal::PageKey{Utc("2026-12-16T00:00:00Z"), 5}, 200));
            EXPECT_EQ(page.find("TEMP B-TREE"), std::string::npos) << page;
            EXPECT_NE(page.find(order == journal::Order::NewestFirst ? "started_utc_ms<?"
                                                                     : "started_utc_ms>?"),
                      std::string::npos)
                << page;
        }
        // Totals may read a covering index alone.
        const std::string totals = plan(journal::TotalsOf(filter));
        EXPECT_NE(totals.find("INDEX entries_"), std::string::npos) << totals;
    }
}

// A text in few rows (none, above all) is found from the trigram table:
// rows holding it are looked up, the others never read, whatever else the
// filter asks; for a page, a text in many rows, or of fewer than three
// characters, is looked for row by row in the order listed, where a page
// of it is soon found.
TEST(QueryTextTest, AFewRowsOfATextAreFoundFromTheTrigramTable) {
    FixtureJournal fixture;
    std::vector<journal::Entry> rows;
    for (int i = 0; i < 2001; ++i) {
        rows.push_back(Event("common-" + std::to_string(i), Utc("2026-12-19T00:00:00Z") + i,
                             "a common fault"));
    }
    AddRows(fixture.path(), rows);
    journal::ReadOnlyJournal reader(fixture.path());
    ASSERT_TRUE(reader.Open()) << reader.error().toStdString();
    QSqlDatabase& db = reader.database();

    const Filter rare[] = {
        {.text = "no such text"},
        {.text = "gentle"},  // in a profile only
        {.fromUtcMs = 0,
         .untilUtcMs = Utc("2027-01-01T00:00:00Z"),
         .kind = Kind::Fault,
         .outcome = Outcome::None,
         .text = "fault\nat"},
    };
    for (const Filter& filter : rare) {
        SCOPED_TRACE(filter.text.toStdString());
        ASSERT_EQ(journal::PlanFor(db, filter), kIndex);
        for (const auto& statement :
             {journal::SelectOf(filter, journal::Order::NewestFirst, kIndex),
              journal::PageOf(filter, journal::Order::NewestFirst,
                              journal::PageKey{Utc("2026-12-16T00:00:00Z"), 5}, 200, kIndex),
              journal::TotalsOf(filter, kIndex)}) {
            const std::string steps = PlanOf(db, statement);
            EXPECT_NE(steps.find("SCAN entries_text VIRTUAL TABLE"), std::string::npos) << steps;
            EXPECT_NE(steps.find("entries USING INDEX entries_by_profile"), std::string::npos)
                << steps;
            EXPECT_FALSE(QString::fromStdString(steps).contains(
                QRegularExpression("SCAN entries($|;| USING)")))
                << steps;
            EXPECT_EQ(steps.find("entries USING INDEX entries_by_time"), std::string::npos)
                << steps;
            EXPECT_EQ(steps.find("entries_by_kind"), std::string::npos) << steps;
        }
    }
    EXPECT_EQ(journal::PlanFor(db, {.text = "common"}), kScan);
    EXPECT_EQ(journal::PlanFor(db, {.text = " at "}), kScan) << "two characters once trimmed";
    // Totals and exports read every row the text is in, and a scan every
    // row of the journal: the text in a few thousand rows is looked up.
    EXPECT_EQ(journal::PlanFor(db, {.text = "common"}, journal::Reading::AllRows), kIndex);
    EXPECT_EQ(journal::PlanFor(db, {.text = " at "}, journal::Reading::AllRows), kScan);
}

// A journal of an older program gets its trigram table when the panel
// opens it, rows already there included; every later write keeps it in
// step: a row written again is found by its new text and no longer by its
// old one, and a row marked interrupted is found as before.
TEST(QueryTextTest, TheTrigramTableFollowsTheRowsFromTheFirstOpening) {
    QTemporaryDir folder;
    const QString path = folder.filePath("journal.sqlite");
    MakeVersion5Journal(path, {Event("old-1", Utc("2026-12-01T00:00:00Z"), "lamp out at noon"),
                               Event("old-2", Utc("2026-12-02T00:00:00Z"), "", "cure-old.txt")});

    journal::JournalStore store(path, "panel-writer");
    ASSERT_EQ(store.Open(), journal::JournalStore::OpenResult::Opened)
        << store.error().toStdString();
    journal::ReadOnlyJournal reader(path);
    ASSERT_TRUE(reader.Open()) << reader.error().toStdString();
    ASSERT_TRUE(reader.textIndexed());
    auto found = [&](const char* text) {
        return IdsOf(reader.database(), {.text = text}, journal::Order::NewestFirst, kIndex);
    };
    EXPECT_EQ(found("lamp out"), std::vector<std::string>{"old-1"});
    EXPECT_EQ(found("cure-old"), std::vector<std::string>{"old-2"});

    journal::Entry exposure = Event("new-1", Utc("2026-12-03T00:00:00Z"), "");
    exposure.kind = Kind::Timed;
    exposure.outcome = Outcome::InProgress;
    exposure.fileName = "first name.txt";
    ASSERT_TRUE(store.Write(exposure));
    EXPECT_EQ(found("first name"), std::vector<std::string>{"new-1"});
    exposure.fileName = "";
    exposure.detail = "dose unknown: between 0.700 and 10.000 J/cm²";
    ASSERT_TRUE(store.Write(exposure));
    EXPECT_EQ(found("first name"), std::vector<std::string>{});
    EXPECT_EQ(found("dose unknown"), std::vector<std::string>{"new-1"});
    exposure.station.host = "this-host";
    exposure.station.processId = 0x7fffffff;
    exposure.detail = "still exposing";
    ASSERT_TRUE(store.Write(exposure));
    ASSERT_TRUE(store.MarkInterrupted("this-host"));
    EXPECT_EQ(found("still exposing"), std::vector<std::string>{"new-1"});
    EXPECT_EQ(found("dose unknown"), std::vector<std::string>{});
    EXPECT_EQ(found("lamp out"), std::vector<std::string>{"old-1"});
    // The table holds the texts of the rows as they are now, and no more.
    QSqlQuery count(reader.database());
    ASSERT_TRUE(count.exec("SELECT COUNT(*) FROM entries_text"));
    ASSERT_TRUE(count.next());
    EXPECT_EQ(count.value(0).toInt(), 3);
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
