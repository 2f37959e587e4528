// The chain on the plant's server: the server recomputes a station's hashes
// with its own sha256() from its columns, byte for byte; a version its
// superuser changes is found by haldra-cli --journal --verify on the server
// alone and on the file against the server.
#include <gtest/gtest.h>

#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include "journal/entry_sql.h"
#include "journal/journal_store.h"
#include "journal/schema.h"
#include "journal/server_journal.h"
#include "tests/support/postgres_server.h"
#include "tests/support/run_command.h"

namespace haldra::testing {
namespace {

// The exit code the command gives when it finds a changed version, as both cases of the second
// test expect.
constexpr int kExitAltered = 5;

// Values picked to test the canonical text. The station name holds a two-byte UTF-8 character. The
// detail holds a newline, quotes, ';', '%' and '_'. The offset is negative, and the doubles are
// 0.1 + 0.2 and 1e-300.
journal::Entry Row(const std::string& id, journal::Outcome outcome) {
    journal::Entry entry;
    entry.id = id;
    entry.kind = journal::Kind::Timed;
    entry.station = {"bench-µ", "operator", 42, "boot-1/17", ""};
    entry.startedUtcMs = 1'700'000'000'123;
    entry.utcOffsetMinutes = -300;
    entry.outcome = outcome;
    entry.setTenths = 25;
    entry.intensityMode = journal::IntensityMode::Irradiance;
    entry.setpoint = 0.1 + 0.2;  // no short decimal: the bits must survive
    entry.dose = 1e-300;
    entry.detail = "line one\nline \"two\"; 50%_off";
    return entry;
}

// The canonical text (version_chain.h) written in the server's own SQL.
QString CanonicalSql() {
    // The column order and the value types come from the program's own lists. The type of each
    // value in an empty entry chooses how its column is written.
    const QStringList columns = journal::EntryColumns();
    const auto earlier = journal::EarlierEntryColumns().size();
    const QVariantList kinds = journal::EntryValues(journal::Entry{});
    // A double is written as 'r' plus the hex of its eight bytes (float8send). A text is 't', its
    // byte length, ':' and the text, and anything else is 'i' and its text form. A null is '-',
    // and each field ends with a newline. Example: "bench-µ" gives "t8:bench-µ\n", since µ takes
    // two bytes.
    auto field = [](const QString& column, int type) {
        const QString value =
            type == QMetaType::Double    ? "'r' || encode(float8send(" + column + "), 'hex')"
            : type == QMetaType::QString ? "'t' || octet_length(" + column + ") || ':' || " + column
                                         : "'i' || " + column + "::text";
        return "COALESCE(" + value + ", '-') || E'\\n'";
    };
    // Installation id, change sequence, id and revision come first, then the earlier columns from
    // index 1 on.
    QStringList parts = {field("installation_id::text", QMetaType::QString),
                         field("change_seq", QMetaType::LongLong), field("id", QMetaType::QString),
                         field("revision", QMetaType::LongLong)};
    for (qsizetype i = 1; i < earlier; ++i) {
        parts << field(columns[i], kinds[i].metaType().id());
    }
    parts << field("prev_hash", QMetaType::QString);
    // The later columns, only when one holds a value.
    QStringList later;
    QStringList nulls;
    for (qsizetype i = earlier; i < columns.size(); ++i) {
        later << field(columns[i], kinds[i].metaType().id());
        nulls << columns[i] + " IS NULL";
    }
    // If every later column is null they add '' and the text stays as the earlier columns alone
    // make it. Entry c fills operator and received time, so its hash covers them.
    parts << "CASE WHEN " + nulls.join(" AND ") + " THEN '' ELSE " + later.join(" || ") + " END";
    // convert_to gives the text's UTF-8 bytes; sha256 hashes them and encode writes the hash as
    // lowercase hex.
    return "encode(sha256(convert_to(" + parts.join(" || ") + ", 'UTF8')), 'hex')";
}

class VerifyServerTest : public ServerDatabaseTest {
  protected:
    // Writes entries a, b and c to a local journal file, each first in progress and then ended by
    // a unit fault, and sends all six versions to the server. With no server there is nothing to
    // set up.
    void SetUp() override {
        ServerDatabaseTest::SetUp();
        if (!postgres) {
            return;
        }
        path = folder.filePath("journal.sqlite");
        journal::JournalStore store(path, "verify-station");
        ASSERT_EQ(store.Open(), journal::JournalStore::OpenResult::Opened);
        for (const char* id : {"a", "b", "c"}) {
            journal::Entry started = Row(id, journal::Outcome::InProgress);
            journal::Entry ended = Row(id, journal::Outcome::UnitFault);
            // One entry as a station's service takes it, with who was
            // signed in: its hash covers the later columns too.
            if (std::string(id) == "c") {
                // Both versions of c carry an operator name and a received time, as a station's
                // service writes them.
                for (journal::Entry* entry : {&started, &ended}) {
                    entry->station.operatorName = "alice";
                    entry->receivedUtcMs = 1'765'000'000'123;
                }
            }
            ASSERT_TRUE(store.Write(started));
            ASSERT_TRUE(store.Write(ended));
        }
        // The server journal uses the file's installation id, so the file and the server name the
        // same versions.
        journal::ServerJournal remote(server, "verify-send", store.InstallationId().value());
        ASSERT_TRUE(remote.Open()) << remote.error().toStdString();
        // Every change after 0, at most 100: all six.
        ASSERT_TRUE(remote.Send(store.ReadChangesAfter(0, 100).value(), {}));
    }

    // On the server as its superuser.
    void OnServer(const QString& statement) {
        {
            // The database name is taken from the url the same way DatabaseOf does it.
            QSqlDatabase db = postgres->Connect(url.section('/', 3).section('?', 0, 0), "owner");
            QSqlQuery query(db);
            ASSERT_TRUE(query.exec(statement)) << query.lastError().text().toStdString();
        }
        QSqlDatabase::removeDatabase("owner");
    }

    CommandRun Verify(const std::string& where) {
        return RunCommand(std::string(HALDRA_CLI_PROGRAM) + " --journal --verify " + where);
    }
    // The url and path are quoted for the shell that RunCommand hands the line to.
    std::string Server() const { return "--journal-server '" + url.toStdString() + "'"; }
    std::string File() const { return "--journal-file '" + path.toStdString() + "'"; }

    QTemporaryDir folder;
    QString path;
};

TEST_F(VerifyServerTest, TheServerRecomputesTheStationsHashesWithItsOwnSha256) {
    {
        QSqlDatabase db = postgres->Connect(url.section('/', 3).section('?', 0, 0), "recompute");
        QSqlQuery query(db);
        // The inner query adds lag, the hash of the row before by change sequence. The first row's
        // lag is null and prev_hash = NULL is not true, so five links match and not six.
        ASSERT_TRUE(query.exec("SELECT COUNT(*), COUNT(*) FILTER (WHERE hash = " + CanonicalSql() +
                               "), COUNT(*) FILTER (WHERE prev_hash = lag) FROM (SELECT *, "
                               "lag(hash) OVER (ORDER BY change_seq) FROM entry_versions) AS v"))
            << query.lastError().text().toStdString();
        ASSERT_TRUE(query.next());
        EXPECT_EQ(query.value(0).toInt(), 6);
        EXPECT_EQ(query.value(1).toInt(), 6);  // every hash, byte for byte
        EXPECT_EQ(query.value(2).toInt(), 5);  // every link but the first's
    }
    QSqlDatabase::removeDatabase("recompute");
    // Verified from the server alone, then from the file against the server; both report six
    // versions.
    for (const std::string& where : {Server(), File() + " " + Server()}) {
        SCOPED_TRACE(where);
        const CommandRun run = Verify(where);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_TRUE(run.out.startsWith("verified: 6 versions, chain head ")) << run.out.data();
    }
}

TEST_F(VerifyServerTest, AVersionTheSuperuserChangedOnTheServerIsFound) {
    // Changes the outcome of the ended version of b directly, leaving its hash as the station
    // wrote it.
    OnServer("UPDATE entry_versions SET outcome = 'completed' WHERE id = 'b' AND revision = 2");
    const struct {
        std::string where;
        const char* named;
    } cases[] = {
        {Server(), "entry b revision 2: hash differs"},
        {File() + " " + Server(), "entry b revision 2: server differs from file (outcome)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        const CommandRun run = Verify(c.where);
        EXPECT_EQ(run.exitCode, kExitAltered) << run.err;
        EXPECT_TRUE(run.out.startsWith(c.named)) << run.out.data();
    }
    // Its hash made again to fit does not fit the file's.
    OnServer("UPDATE entry_versions SET hash = " + CanonicalSql() + " WHERE id = 'b'");
    const CommandRun run = Verify(File() + " " + Server());
    EXPECT_EQ(run.exitCode, kExitAltered) << run.err;
    EXPECT_TRUE(run.out.startsWith("entry b revision 2: server differs from file"))
        << run.out.data();
}

}  // namespace
}  // namespace haldra::testing
