// The plant's journal read from the server as from a file: the same rows in
// the same order and the same totals for each filter, page by page as at
// once, the CLI's listing the same, and a server that cannot be read told
// in words. Text searches have the server's trigram indexes to go by where
// the login may add pg_trgm, and find the same rows without.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include "journal/journal_query.h"
#include "journal/server_journal.h"
#include "tests/journal_view/journal_fixture.h"
#include "tests/support/postgres_server.h"
#include "tests/support/run_command.h"

namespace haldra::testing {
namespace {

using journal::Filter;
using journal::Kind;
using journal::Order;
using journal::Outcome;

std::vector<std::string> Ids(journal::ReadOnlyJournal& reader, const Filter& filter, Order order) {
    std::vector<std::string> ids;
    QSqlQuery query(reader.database());
    const journal::BoundSql select =
        journal::SelectOf(filter, order, journal::DialectOf(reader.database()));
    EXPECT_TRUE(journal::Exec(query, select)) << query.lastError().text().toStdString();
    while (query.next()) {
        ids.push_back(query.value(0).toString().toStdString());
    }
    return ids;
}

class ServerReaderTest : public ServerDatabaseTest {
  protected:
    void SetUp() override {
        ServerDatabaseTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        // The fixture's rows reach the server as a sender passes them on.
        journal::ServerJournal remote(server, "fixture-sender");
        ASSERT_TRUE(remote.Open()) << remote.error().toStdString();
        std::vector<journal::Change> changes;
        for (const journal::Entry& entry : FixtureEntries()) {
            changes.push_back({entry, 1, 0});
        }
        ASSERT_TRUE(remote.Send(changes, {{"p1",
                                           "mode irradiance, cycles 1\nstep 1: a gentle "
                                           "ramp\n"}}))
            << remote.error().toStdString();
    }

    FixtureJournal file;
};

TEST_F(ServerReaderTest, EachFilterPicksTheSameRowsAndTotalsAsFromTheFile) {
    journal::ReadOnlyJournal fromFile(file.path());
    journal::ReadOnlyJournal fromServer(journal::JournalSource{file.path(), server});
    ASSERT_TRUE(fromFile.Open()) << fromFile.error().toStdString();
    ASSERT_TRUE(fromServer.Open()) << fromServer.error().toStdString();
    const struct {
        const char* what;
        Filter filter;
    } cases[] = {
        {"everything", {}},
        {"a day",
         {.fromUtcMs = Utc("2026-12-16T00:00:00Z"), .untilUtcMs = Utc("2026-12-17T00:00:00Z")}},
        {"a kind", {.kind = Kind::Step}},
        {"an outcome", {.outcome = Outcome::Completed}},
        {"file name in another case", {.text = "CURE, \"FAST"}},
        {"the profile's text", {.text = "gentle"}},
        {"% and _ as plain characters", {.text = "50%_off"}},
        {"% matching nothing", {.text = "0%o"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const Order order : {Order::NewestFirst, Order::OldestFirst}) {
            const std::vector<std::string> expected = Ids(fromFile, c.filter, order);
            EXPECT_EQ(Ids(fromServer, c.filter, order), expected);
        }
        QString error;
        EXPECT_EQ(journal::ReadTotals(fromServer.database(), c.filter, &error),
                  journal::ReadTotals(fromFile.database(), c.filter));
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    }
    EXPECT_EQ(Ids(fromServer, {}, Order::NewestFirst), FixtureIds());

    // A page at a time, ties broken by the id where a file has its rowid.
    for (const auto& c : cases) {
        for (const Order order : {Order::NewestFirst, Order::OldestFirst}) {
            SCOPED_TRACE(std::string(c.what) + " in pages");
            std::vector<std::string> paged;
            std::optional<journal::PageKey> after;
            do {
                QString error;
                const auto page = journal::ReadPage(fromServer.database(), c.filter, order, after,
                                                    2, journal::Dialect::Server, error);
                ASSERT_TRUE(page) << error.toStdString();
                for (const journal::Entry& e : page->rows) {
                    paged.push_back(e.id);
                }
                after = page->next;
            } while (after);
            EXPECT_EQ(paged, Ids(fromServer, c.filter, order));
        }
    }

    // Reading never writes, whatever the login may.
    QSqlQuery write(fromServer.database());
    EXPECT_FALSE(write.exec("DELETE FROM entries"));
}

TEST_F(ServerReaderTest, TheCommandLineListsTheServerAsTheFile) {
    const std::string cli = std::string("TZ=JST-9 ") + HALDRA_CLI_PROGRAM + " --journal ";
    for (const char* format : {"csv", "json"}) {
        const CommandRun fromFile = RunCommand(cli + "--format " + format + " --journal-file '" +
                                               file.path().toStdString() + "'");
        const CommandRun fromServer = RunCommand(cli + "--format " + format +
                                                 " --journal-server '" + url.toStdString() + "'");
        ASSERT_EQ(fromServer.exitCode, 0) << fromServer.err;
        EXPECT_EQ(fromServer.out, fromFile.out) << format;
    }
    const struct {
        const char* what;
        std::string url;
        int exitCode;
        const char* told;
    } refused[] = {
        {"a password in the URL", "postgresql://haldra:secret@/journal", 2,
         "--journal-server: the URL holds a password; it belongs in ~/.pgpass"},
        {"a database no station wrote to", postgres->Url("journal").toStdString(), 4,
         "cannot read the journal server haldra@"},
        {"no server there", "postgresql://haldra@/journal?host=" + file.folder().toStdString(), 4,
         "the server refused the connection: it may not be running"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.what);
        const CommandRun run = RunCommand(cli + "--journal-server '" + r.url + "'");
        EXPECT_EQ(run.exitCode, r.exitCode);
        EXPECT_NE(run.err.find(r.told), std::string::npos) << run.err;
        EXPECT_TRUE(run.out.isEmpty());
    }
}

// The server's plan of the statement, its values written out (EXPLAIN
// takes no placeholders).
std::string ServerPlan(QSqlDatabase& db, const journal::BoundSql& statement) {
    QString sql = statement.sql;
    for (int n = 1; sql.contains('?'); ++n) {
        sql.replace(sql.indexOf('?'), 1, "$" + QString::number(n));
    }
    QStringList values;
    for (const QVariant& value : statement.values) {
        values << (value.typeId() == QMetaType::QString
                       ? "'" + value.toString().replace("'", "''") + "'"
                       : value.toString());
    }
    QSqlQuery query(db);
    query.exec("DEALLOCATE ALL");
    EXPECT_TRUE(query.exec("PREPARE explained AS " + sql))
        << query.lastError().text().toStdString();
    EXPECT_TRUE(query.exec("EXPLAIN EXECUTE explained (" + values.join(", ") + ")"))
        << query.lastError().text().toStdString();
    std::string plan;
    while (query.next()) {
        plan += query.value(0).toString().toStdString() + "\n";
    }
    return plan;
}

// A login that may add pg_trgm (here the cluster's owner) gets the
// server's trigram indexes with the schema. On a journal of some size the
// server's own planner then finds a text in no row by them, the runs of a
// profile holding it by entries_by_profile, without reading the rows.
TEST_F(ServerReaderTest, TextSearchesGoByTheServersTrigramIndexes) {
    journal::ServerJournal remote(server, "index-check");
    ASSERT_TRUE(remote.Open()) << remote.error().toStdString();
    EXPECT_EQ(remote.textIndexProblem().toStdString(), "");
    {
        QSqlDatabase admin = postgres->Connect(url.section('/', 3).section('?', 0, 0), "bulk");
        QSqlQuery bulk(admin);
        ASSERT_TRUE(bulk.exec(
            "INSERT INTO entries (id, kind, station, os_user, started_utc_ms, outcome, detail, "
            "file_name, profile_id) SELECT 'bulk-' || i, 'timed exposure', 'bench-c', 'cy', i, "
            "'completed', 'detail ' || i, 'cure-' || i % 40 || '.txt', '' FROM "
            "generate_series(1, 20000) AS i"))
            << bulk.lastError().text().toStdString();
        ASSERT_TRUE(bulk.exec("ANALYZE"));
    }
    QSqlDatabase::removeDatabase("bulk");
    journal::ReadOnlyJournal fromServer(journal::JournalSource{file.path(), server});
    ASSERT_TRUE(fromServer.Open()) << fromServer.error().toStdString();
    EXPECT_TRUE(fromServer.textIndexed());
    const Filter nothing{.text = "no such text"};
    for (const journal::BoundSql& statement :
         {journal::PageOf(nothing, Order::NewestFirst, {}, 201, journal::Dialect::Server),
          journal::TotalsOf(nothing, journal::Dialect::Server)}) {
        const std::string plan = ServerPlan(fromServer.database(), statement);
        for (const char* index :
             {"entries_file_name_trgm", "entries_detail_trgm", "entries_by_profile"}) {
            EXPECT_NE(plan.find(index), std::string::npos) << plan;
        }
        EXPECT_EQ(plan.find("Seq Scan on entries"), std::string::npos) << plan;
    }
    // A page's plan: a text in few rows is found from the trigram indexes
    // and sorted, never by walking the time index and looking at each row
    // (its planner takes a profile's runs for thousands of rows and would);
    // a text in many rows is read by time, a page soon found. Either way the
    // same rows, page after page.
    const struct {
        const char* text;
        journal::TextLookup lookup;
    } texts[] = {
        {"no such text", journal::TextLookup::Index},
        {"cure-7.txt", journal::TextLookup::Index},
        {"gentle", journal::TextLookup::Index},
        {"cure-", journal::TextLookup::Scan},
        {"cu", journal::TextLookup::Scan},
    };
    const journal::Plan scan{journal::Dialect::Server, journal::TextLookup::Scan};
    for (const auto& t : texts) {
        SCOPED_TRACE(t.text);
        const Filter filter{.text = t.text};
        const journal::Plan plan = journal::PlanFor(fromServer.database(), filter);
        EXPECT_EQ(plan.text, t.lookup);
        const std::string explained = ServerPlan(
            fromServer.database(), journal::PageOf(filter, Order::NewestFirst, {}, 201, plan));
        if (t.lookup == journal::TextLookup::Index) {
            EXPECT_EQ(explained.find("entries_by_time"), std::string::npos) << explained;
        }
        for (const std::optional<journal::PageKey>& after :
             {std::optional<journal::PageKey>{},
              std::optional<journal::PageKey>{{15000, QString("bulk-9")}}}) {
            QString error;
            const auto page = journal::ReadPage(fromServer.database(), filter, Order::NewestFirst,
                                                after, 300, plan, error);
            const auto scanned = journal::ReadPage(fromServer.database(), filter,
                                                   Order::NewestFirst, after, 300, scan, error);
            ASSERT_TRUE(page && scanned) << error.toStdString();
            std::vector<std::string> ids, scannedIds;
            for (const journal::Entry& entry : page->rows) {
                ids.push_back(entry.id);
            }
            for (const journal::Entry& entry : scanned->rows) {
                scannedIds.push_back(entry.id);
            }
            EXPECT_EQ(ids, scannedIds);
            EXPECT_EQ(page->next, scanned->next);
        }
    }
}

// A server whose owner could not add pg_trgm keeps its journal all the
// same: a station writes to it and is told why searches read every row, a
// reader's searches find the same rows without the index. Once a login
// allowed to runs the setup again, the index is there for the next
// connection. Station and reader use logins of their roles.
TEST_F(ServerReaderTest, WithoutPgTrgmTheServerJournalWorksUnindexedUntilTheSetupAddsIt) {
    const QString database = server.database;
    {
        QSqlDatabase admin = postgres->Connect(database, "drop-trigrams");
        QSqlQuery query(admin);
        ASSERT_TRUE(query.exec("DROP EXTENSION pg_trgm CASCADE"))
            << query.lastError().text().toStdString();
    }
    QSqlDatabase::removeDatabase("drop-trigrams");
    journal::ServerAddress station = server;
    station.user = postgres->NewLogin("station", "IN ROLE haldra_station");
    journal::ServerAddress reader = server;
    reader.user = postgres->NewLogin("reader", "IN ROLE haldra_reader");

    {
        journal::ServerJournal remote(station, "unindexed-sender");
        ASSERT_TRUE(remote.Open()) << remote.error().toStdString();
        EXPECT_TRUE(remote.textIndexProblem().contains("pg_trgm"))
            << remote.textIndexProblem().toStdString();
        std::vector<journal::Change> changes;
        for (const journal::Entry& entry : FixtureEntries()) {
            changes.push_back({entry, 2, 0});
        }
        ASSERT_TRUE(remote.Send(changes, {})) << remote.error().toStdString();
    }
    journal::ReadOnlyJournal fromFile(file.path());
    journal::ReadOnlyJournal fromServer(journal::JournalSource{file.path(), reader});
    ASSERT_TRUE(fromFile.Open());
    ASSERT_TRUE(fromServer.Open()) << fromServer.error().toStdString();
    EXPECT_FALSE(fromServer.textIndexed());
    for (const char* text : {"CURE, \"FAST", "gentle", "fault\nat", "no such text"}) {
        EXPECT_EQ(Ids(fromServer, {.text = text}, Order::NewestFirst),
                  Ids(fromFile, {.text = text}, Order::NewestFirst))
            << text;
    }

    postgres->SetUp(database);
    {
        journal::ServerJournal remote(station, "indexed-sender");
        ASSERT_TRUE(remote.Open()) << remote.error().toStdString();
        EXPECT_EQ(remote.textIndexProblem().toStdString(), "");
    }
    ASSERT_TRUE(fromServer.Open()) << fromServer.error().toStdString();
    EXPECT_TRUE(fromServer.textIndexed());
}

// A reader reads a server its owner has not set up, or one that serves
// only newer readers, no more than it writes to it: it says why.
TEST_F(ServerDatabaseTest, AReaderSaysWhyAServerCannotBeRead) {
    const QString newer = QString::number(journal::kServerSchemaVersion + 1);
    const auto set = [this](const QString& database, const QString& statement) {
        {
            QSqlDatabase db = postgres->Connect(database, "reader-schema");
            QSqlQuery query(db);
            EXPECT_TRUE(query.exec(statement)) << query.lastError().text().toStdString();
        }
        QSqlDatabase::removeDatabase("reader-schema");
    };
    const struct {
        const char* what;
        bool setUp;
        QString change;    // on the set-up server, empty for none
        const char* told;  // empty: it is read
    } cases[] = {
        {"not set up", false, "", "the server has no journal yet: its owner runs haldra-cli"},
        {"newer, still read by this program", true, "UPDATE server_schema SET version = " + newer,
         ""},
        {"newer, read only by newer programs", true,
         "UPDATE server_schema SET version = " + newer + ", oldest_reader = " + newer,
         "set up by a newer program"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QString error;
        const journal::ServerAddress address =
            *journal::ParseServerAddress(postgres->NewDatabase(c.setUp), error);
        if (!c.change.isEmpty()) {
            set(address.database, c.change);
        }
        journal::ReadOnlyJournal reader(journal::JournalSource{QString(), address});
        EXPECT_EQ(reader.Open(), *c.told == '\0') << reader.error().toStdString();
        EXPECT_TRUE(reader.error().contains(c.told)) << reader.error().toStdString();
    }
}

}  // namespace
}  // namespace haldra::testing
