// The plant's journal read from the server as from a file: the same rows in
// the same order and the same totals for each filter, the CLI's listing
// the same, and a server that cannot be read told in words.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace haldra::testing
