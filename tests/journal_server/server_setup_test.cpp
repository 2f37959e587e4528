// The plant's server as its database's owner sets it up, against a real
// PostgreSQL server: the setup command and the packaged SQL file make the
// same schema, and again change nothing; a station's login may only add
// versions of rows under its own name, a reader's only read; a station
// meeting a server without a journal, newer than it or not in UTF-8 says
// so and writes nothing.
#include <gtest/gtest.h>

#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QUuid>
#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "journal/schema.h"
#include "journal/server_journal.h"
#include "journal/server_setup.h"
#include "tests/support/postgres_server.h"
#include "tests/support/run_command.h"

namespace haldra::testing {
namespace {

using journal::Change;
using journal::Entry;

// Builds the smallest timed entry the tests send: only the id and the outcome vary, so two calls
// with one id give versions of a single row that differ just in outcome. Its start is fixed at
// 1'700'000'000'000 ms, which the health test offsets by 5000.
Entry Row(const std::string& id, journal::Outcome outcome) {
    Entry entry;
    entry.id = id;
    entry.kind = journal::Kind::Timed;
    entry.station = {"bench-a", "operator", 1, "", ""};
    entry.startedUtcMs = 1'700'000'000'000;
    entry.outcome = outcome;
    return entry;
}

// The helpers here that connect open a connection under a name of their own inside a block and
// remove that name after the block, so no connection name is still in use when the next one opens.
class ServerSetupTest : public ServerDatabaseTest {
  protected:
    // The database's schema as pg_dump writes it, less the lines that
    // differ from one dump to the next whatever the schema.
    std::string Schema(const QString& database) {
        // pg_dump prints the schema as text. Two databases made by different routes are compared
        // by that text, so every line that changes from dump to dump must be dropped first.
        const CommandRun dump =
            RunCommand(postgres->Tool("pg_dump", "--schema-only -d " + database.toStdString()));
        // EXPECT rather than ASSERT, since gtest's ASSERT macros return void and this function
        // returns the schema.
        EXPECT_EQ(dump.exitCode, 0) << dump.err;
        std::string schema;
        // Each piece from split gets its newline back, including the empty one after the final
        // newline, so the text gains one newline at the end; both sides of a comparison gain it
        // alike.
        for (const QByteArray& line : dump.out.split('\n')) {
            if (!line.startsWith("\\restrict") && !line.startsWith("\\unrestrict")) {
                schema += line.toStdString() + "\n";
            }
        }
        return schema;
    }
    // A database as stations of an earlier version left it, which made the
    // journal's tables themselves; one row in it.
    QString EarlierServer() {
        // With false the new database has no journal, as the "no journal yet" case below shows;
        // the tables here are then made as an earlier station made them.
        const QString database = DatabaseOf(postgres->NewDatabase(false));
        {
            // The connection and query live only in this block: removeDatabase must come after
            // every handle to the connection is gone.
            QSqlDatabase db = postgres->Connect(database, "earlier-stations");
            QSqlQuery query(db);
            // Applies migrations 1 to 6 in the server dialect in order, each statement checked, so
            // the tables are those the earlier stations left.
            for (int version = 1; version <= 6; ++version) {
                for (const QString& statement :
                     journal::MigrationTo(version, journal::Dialect::Server)) {
                    EXPECT_TRUE(query.exec(statement)) << query.lastError().text().toStdString();
                }
            }
            // The earlier layout keeps its version in journal_schema, not server_schema; the setup
            // reads it from there when it takes the database over.
            EXPECT_TRUE(query.exec("UPDATE journal_schema SET version = 6"));
            // The one row held: revision 3, completed. The take-over test later sends revision 2
            // of it and checks that 3 is still shown.
            EXPECT_TRUE(query.exec(
                "INSERT INTO entries (id, kind, station, os_user, started_utc_ms, outcome, "
                "revision) VALUES ('earlier', 'timed exposure', 'bench-a', 'operator', 1, "
                "'completed', 3)"));
        }
        QSqlDatabase::removeDatabase("earlier-stations");
        return database;
    }
    QString DatabaseOf(const QString& link) const {
        return link.section('/', 3).section('?', 0, 0);
    }
    // A copy of the fixture's server address with only the login changed, so a journal connects as
    // a given role and nothing else differs.
    journal::ServerAddress As(const QString& user) const {
        journal::ServerAddress address = server;
        address.user = user;
        return address;
    }
    // Runs one statement with no login named to Connect. The tests use it for writes that no
    // station role may make, such as a received_at in the past.
    void Exec(const QString& database, const QString& statement) {
        {
            QSqlDatabase db = postgres->Connect(database, "setup-test-exec");
            QSqlQuery query(db);
            EXPECT_TRUE(query.exec(statement)) << query.lastError().text().toStdString();
        }
        QSqlDatabase::removeDatabase("setup-test-exec");
    }
};

// One check: the printed SQL equals the shipped file byte for byte, and each route run twice makes
// the same schema. The second command run prints only the up-to-date line.
TEST_F(ServerSetupTest, TheCommandAndTheShippedFileMakeTheSameSchemaAndAgainChangeNothing) {
    QFile shipped(HALDRA_SERVER_SETUP_SQL);
    ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
    // --server-setup-sql writes the setup SQL to standard output, which is compared whole with the
    // packaged file.
    const CommandRun printed = RunCommand(std::string(HALDRA_CLI_PROGRAM) + " --server-setup-sql");
    ASSERT_EQ(printed.exitCode, 0) << printed.err;
    EXPECT_EQ(printed.out, shipped.readAll())
        << "packaging/server-setup.sql is made by haldra-cli --server-setup-sql";

    const QString byCommand = DatabaseOf(postgres->NewDatabase(false));
    const std::string setup = std::string(HALDRA_CLI_PROGRAM) + " --journal-server '" +
                              postgres->Url(byCommand).toStdString() + "' --setup-server";
    const CommandRun first = RunCommand(setup);
    ASSERT_EQ(first.exitCode, 0) << first.err;
    // The first run on an empty database reports making version 1, which starts with the roles.
    EXPECT_NE(first.out.indexOf("made version 1: roles"), -1) << first.out.toStdString();
    const CommandRun again = RunCommand(setup);
    ASSERT_EQ(again.exitCode, 0) << again.err;
    // One newline in all: the second run says only that it is up to date, with no step listed.
    EXPECT_EQ(again.out.count('\n'), 1) << again.out.toStdString();
    EXPECT_NE(again.out.indexOf(QString("up to date (version %1); nothing changed")
                                    .arg(journal::kServerSchemaVersion)
                                    .toUtf8()),
              -1)
        << again.out.toStdString();

    const QString byFile = DatabaseOf(postgres->NewDatabase(false));
    // -X skips any psqlrc and -q keeps the output quiet. ON_ERROR_STOP=1 makes psql stop and exit
    // non-zero at the first failing statement, so the exit code shows any error in the file.
    const std::string psql =
        postgres->Tool("psql", "-X -q -v ON_ERROR_STOP=1 -d " + byFile.toStdString() + " -f " +
                                   HALDRA_SERVER_SETUP_SQL);
    // Two runs of the file: the second must also succeed on a database the first already set up.
    for (int run = 0; run < 2; ++run) {
        const CommandRun applied = RunCommand(psql);
        ASSERT_EQ(applied.exitCode, 0) << applied.err;
    }
    const std::string schema = Schema(byCommand);
    // The dump must hold the versions table. Otherwise two failed or empty dumps would still
    // compare equal.
    EXPECT_NE(schema.find("CREATE TABLE public.entry_versions"), std::string::npos);
    EXPECT_EQ(Schema(byFile), schema);

    // The database's owner as a plant has one: no superuser, but allowed
    // to make roles; it may add the trusted pg_trgm to its own database.
    const QString owner = postgres->NewLogin("dba", "CREATEROLE");
    // The process id keeps the name apart from any other run's database on the same cluster.
    const QString owned = QString("owned_%1").arg(::getpid());
    postgres->Admin("CREATE DATABASE " + owned + " OWNER " + owner);
    const CommandRun byOwner =
        RunCommand(std::string(HALDRA_CLI_PROGRAM) + " --journal-server '" +
                   postgres->Url(owned, owner).toStdString() + "' --setup-server");
    ASSERT_EQ(byOwner.exitCode, 0) << byOwner.err;
    // The same schema made by a login that is no superuser shows the setup needs only what a
    // database's owner holds.
    EXPECT_EQ(Schema(owned), schema);
}

// A server whose tables stations of an earlier version made themselves,
// under their own login: the setup takes it over as it is, its rows kept,
// and the owner role owns it from then on.
TEST_F(ServerSetupTest, AServerTheStationsMadeThemselvesIsTakenOverWithItsRows) {
    // A database with the earlier layout and its one row, revision 3.
    const QString database = EarlierServer();
    QStringList said;
    {
        QSqlDatabase db = postgres->Connect(database, "take-over");
        QString error;
        // SetUpServer is called directly on an open connection. Each line it reports goes into
        // said, and error holds the reason when it returns false.
        ASSERT_TRUE(journal::SetUpServer(db, said, error)) << error.toStdString();
    }
    QSqlDatabase::removeDatabase("take-over");
    // Even on tables that already exist, the setup reports making version 1.
    EXPECT_TRUE(said.join('\n').contains("made version 1")) << said.join('\n').toStdString();

    journal::ServerAddress station = server;
    station.database = database;
    // The haldra_station role exists only after the setup above, so the login is made after it.
    station.user = postgres->NewLogin("station", "IN ROLE haldra_station");
    journal::ServerJournal remote(station, "after-take-over");
    ASSERT_TRUE(remote.Open()) << remote.error().toStdString();
    // An older version of the row the server holds is kept, not shown.
    ASSERT_TRUE(remote.Send({{Row("earlier", journal::Outcome::InProgress), 2, 1},
                             {Row("later", journal::Outcome::Completed), 1, 2}},
                            {}))
        << remote.error().toStdString();
    {
        QSqlDatabase db = postgres->Connect(database, "taken-over");
        QSqlQuery look(db);
        ASSERT_TRUE(look.exec("SELECT id, outcome, revision FROM entries ORDER BY id"));
        ASSERT_TRUE(look.next());
        EXPECT_EQ(look.value(0).toString(), "earlier");
        EXPECT_EQ(look.value(1).toString(), "completed");
        // Still revision 3 and completed: the older revision 2 sent after it did not replace it.
        EXPECT_EQ(look.value(2).toInt(), 3);
        ASSERT_TRUE(look.next());
        EXPECT_EQ(look.value(0).toString(), "later");
        ASSERT_TRUE(look.exec("SELECT tableowner FROM pg_tables WHERE tablename = 'entries'"));
        ASSERT_TRUE(look.next());
        // The table now belongs to haldra_owner, no longer to the login that made it.
        EXPECT_EQ(look.value(0).toString(), "haldra_owner");
    }
    QSqlDatabase::removeDatabase("taken-over");
}

// A reader holding the table the setup must change: the setup's statement
// gives up waiting within a second, so that the stations' writes never
// queue behind it for long, and is tried again until the reader is done.
TEST_F(ServerSetupTest, TheSetupWaitsForALockHeldByAReaderOnlyAFewSecondsAtATime) {
    const QString database = EarlierServer();
    QSqlDatabase reader = postgres->Connect(database, "long-reader");
    QSqlQuery hold(reader);
    // Inside the open transaction the SELECT keeps PostgreSQL's share lock on entries until
    // commit. That lock conflicts with the exclusive lock a change to the table needs.
    ASSERT_TRUE(reader.transaction());
    ASSERT_TRUE(hold.exec("SELECT COUNT(*) FROM entries"));
    QStringList said;
    bool done = false;
    // The setup runs on its own thread with a connection made inside that thread under its own
    // name, since a Qt database connection is used only from the thread that made it.
    std::thread setup([&] {
        {
            QSqlDatabase db = postgres->Connect(database, "waiting-setup");
            QString error;
            done = journal::SetUpServer(db, said, error);
            EXPECT_TRUE(done) << error.toStdString();
        }
        QSqlDatabase::removeDatabase("waiting-setup");
    });
    // Five seconds of holding. With each attempt giving up within a second, the setup must fail
    // and retry several times before the lock is freed.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    // The query's result is released before the commit ends the transaction and frees the lock.
    hold.finish();
    ASSERT_TRUE(reader.commit());
    setup.join();
    // done is read only after join, so the thread has finished writing it.
    EXPECT_TRUE(done);
    EXPECT_TRUE(
        said.join('\n').contains("waited for locks others held: statements were tried "
                                 "again"))
        << said.join('\n').toStdString();
}

TEST_F(ServerSetupTest, AStationLoginOnlyAddsVersionsAsItselfAndAReaderOnlyReads) {
    const QString database = server.database;
    const QString station = postgres->NewLogin("station", "IN ROLE haldra_station");
    const QString otherStation = postgres->NewLogin("station", "IN ROLE haldra_station");
    const QString reader = postgres->NewLogin("reader", "IN ROLE haldra_reader");
    // A fresh installation id. The versions must carry it, and the otherStation cases use it to
    // try writing under another login's installation.
    const QString installation = QUuid::createUuid().toString(QUuid::WithoutBraces);
    {
        journal::ServerJournal remote(As(station), "least-station", installation);
        ASSERT_TRUE(remote.Open()) << remote.error().toStdString();
        // A new installation has sent nothing, so it resumes from 0.
        EXPECT_EQ(remote.ResumePoint(), 0);
        // The newer version first, the older one late: both kept, the newer shown.
        ASSERT_TRUE(remote.Send({{Row("r1", journal::Outcome::Completed), 2, 8}}, {}))
            << remote.error().toStdString();
        // Revision 2 sent a second time with revision 1; the check below finds exactly two
        // versions, so the repeat added none.
        ASSERT_TRUE(remote.Send({{Row("r1", journal::Outcome::InProgress), 1, 5},
                                 {Row("r1", journal::Outcome::Completed), 2, 8}},
                                {}))
            << remote.error().toStdString();
        // The resume point is the highest change sequence sent, 8.
        EXPECT_EQ(remote.ResumePoint(), 8);
    }
    {
        QSqlDatabase db = postgres->Connect(database, "least-look");
        QSqlQuery look(db);
        // The server fills written_by with the login and sets received_at. The versions also keep
        // the installation id the journal was opened with.
        ASSERT_TRUE(look.exec(
            "SELECT revision, written_by, received_at IS NOT NULL, installation_id::text FROM "
            "entry_versions ORDER BY revision"));
        for (const int revision : {1, 2}) {
            ASSERT_TRUE(look.next());
            EXPECT_EQ(look.value(0).toInt(), revision);
            EXPECT_EQ(look.value(1).toString(), station);
            EXPECT_TRUE(look.value(2).toBool());
            EXPECT_EQ(look.value(3).toString(), installation);
        }
        EXPECT_FALSE(look.next());
        ASSERT_TRUE(look.exec("SELECT outcome, revision, written_by FROM entries"));
        ASSERT_TRUE(look.next());
        EXPECT_EQ(look.value(0).toString(), "completed");
        EXPECT_EQ(look.value(1).toInt(), 2);
        EXPECT_EQ(look.value(2).toString(), station);
        EXPECT_FALSE(look.next());
    }
    QSqlDatabase::removeDatabase("least-look");

    // %1 adds column names and %2 their values. arg("", "") gives the plain insert, and arg(",
    // written_by", ", 'someone_else'") claims another writer. A row policy is expected to refuse
    // that claim.
    const QString version =
        "INSERT INTO entry_versions (id, kind, station, os_user, started_utc_ms, outcome, "
        "revision, change_seq, installation_id%1) VALUES ('forged', 'timed exposure', 'bench-a', "
        "'operator', 1, 'completed', 3, 9, gen_random_uuid()%2)";
    // Each case names the login, the statement and a piece of the error text PostgreSQL must
    // return. The error must be the expected refusal, not some other failure.
    const struct {
        QString login;
        QString statement;
        const char* told;
    } refused[] = {
        {station, "UPDATE entries SET outcome = 'aborted'", "permission denied"},
        {station, "DELETE FROM entries", "permission denied"},
        {station, "UPDATE entry_versions SET outcome = 'aborted'", "permission denied"},
        {station, "DELETE FROM entry_versions", "permission denied"},
        {station, "TRUNCATE entry_versions", "permission denied"},
        {station, "SELECT id FROM entry_versions", "permission denied"},
        {station, "DROP TABLE entries", "must be owner"},
        {station, "ALTER TABLE entries ADD COLUMN mine TEXT", "must be owner"},
        {station, "CREATE TABLE mine (id TEXT)", "permission denied"},
        {station, "UPDATE server_schema SET oldest_writer = 0", "permission denied"},
        {station,
         "INSERT INTO entries (id, kind, station, os_user, started_utc_ms, outcome) "
         "VALUES ('forged', 'timed exposure', 'bench-a', 'operator', 1, 'completed')",
         "permission denied"},
        {station, version.arg(", written_by", ", 'someone_else'"), "row-level security"},
        {station, version.arg(", received_at", ", '2001-01-01'"), "row-level security"},
        // The partitions are reached only through entry_versions and its
        // row policies.
        {station, QString(version).replace("entry_versions", "entry_versions_default").arg("", ""),
         "permission denied"},
        {station, "UPDATE entry_versions_default SET outcome = 'aborted'", "permission denied"},
        {station, "ALTER TABLE entry_versions DETACH PARTITION entry_versions_default",
         "must be owner"},
        {station, "SELECT entry_versions_add_months()", "permission denied"},
        {reader, version.arg("", ""), "permission denied"},
        {reader, "DELETE FROM entries", "permission denied"},
        {reader, "SELECT station_resume_point(gen_random_uuid())", "permission denied"},
        {station,
         "INSERT INTO station_reports (installation_id, station, rows_waiting, rows_refused, "
         "written_by) VALUES (gen_random_uuid(), 'bench-a', 0, 0, 'someone_else')",
         "row-level security"},
        {station,
         "INSERT INTO station_reports (installation_id, station, rows_waiting, rows_refused, "
         "reported_at) VALUES (gen_random_uuid(), 'bench-a', 0, 0, now() + interval '1 hour')",
         "row-level security"},
        // Another station's login may not write under this installation's id.
        {otherStation,
         QString(version).replace("gen_random_uuid()", "'" + installation + "'").arg("", ""),
         "writes as"},
        {otherStation,
         "INSERT INTO station_reports (installation_id, station, rows_waiting, rows_refused) "
         "VALUES ('" + installation + "', 'bench-a', 0, 0)",
         "writes as"},
        {station, "UPDATE installation_logins SET login = current_user", "permission denied"},
        {station, "UPDATE station_reports SET rows_waiting = 0", "permission denied"},
        {station, "DELETE FROM station_reports", "permission denied"},
        {station, "SELECT * FROM station_health", "permission denied"},
        {reader,
         "INSERT INTO station_reports (installation_id, station, rows_waiting, rows_refused) "
         "VALUES (gen_random_uuid(), 'bench-a', 0, 0)",
         "permission denied"},
    };
    // SCOPED_TRACE names the statement in any failure. Each case gets a fresh connection as its
    // login, removed after, so the next case may use another login under the same name.
    for (const auto& r : refused) {
        SCOPED_TRACE(r.statement.toStdString());
        {
            QSqlDatabase db = postgres->Connect(database, "least-try", r.login);
            QSqlQuery query(db);
            EXPECT_FALSE(query.exec(r.statement));
            EXPECT_TRUE(query.lastError().text().contains(r.told))
                << query.lastError().text().toStdString();
        }
        QSqlDatabase::removeDatabase("least-try");
    }
    {
        QSqlDatabase db = postgres->Connect(database, "least-read", reader);
        QSqlQuery read(db);
        ASSERT_TRUE(read.exec("SELECT COUNT(*) FROM entry_versions"))
            << read.lastError().text().toStdString();
        ASSERT_TRUE(read.next());
        // The reader sees the two versions from above, so none of the refused inserts landed.
        EXPECT_EQ(read.value(0).toInt(), 2);
    }
    QSqlDatabase::removeDatabase("least-read");

    // A login in no role is told what its owner grants.
    const QString stranger = postgres->NewLogin("stranger");
    journal::ServerJournal remote(As(stranger), "least-stranger");
    EXPECT_FALSE(remote.Open());
    EXPECT_EQ(remote.error(), "the login " + stranger +
                                  " may not add rows to the journal: its owner runs GRANT "
                                  "haldra_station TO " +
                                  stranger);
}

// The view of the line: each installation's last version received and its
// newest report, read by a reader's login; the documented alert picks the
// stations silent too long, with too many rows waiting or rows refused,
// and not the one that is well.
TEST_F(ServerSetupTest, TheLinesHealthShowsEachStationAndTheAlertPicksThoseToLookAt) {
    const QString stationA = postgres->NewLogin("station", "IN ROLE haldra_station");
    const QString stationB = postgres->NewLogin("station", "IN ROLE haldra_station");
    const QString reader = postgres->NewLogin("reader", "IN ROLE haldra_reader");
    // Each call gives a new installation id, so the four stations in the view are told apart by id
    // alone.
    const auto installation = [] { return QUuid::createUuid().toString(QUuid::WithoutBraces); };
    const QString well = installation(), backlog = installation(), silent = installation(),
                  refusing = installation();
    {
        // Station A sends two entries. The later one started 5000 ms after the first, so the
        // view's last start is 1'700'000'000'000 + 5000 = 1'700'000'005'000.
        journal::ServerJournal a(As(stationA), "health-a", well);
        ASSERT_TRUE(a.Open()) << a.error().toStdString();
        Entry older = Row("a1", journal::Outcome::Completed);
        Entry last = Row("a2", journal::Outcome::InProgress);
        last.startedUtcMs = older.startedUtcMs + 5000;
        ASSERT_TRUE(a.Send({{older, 1, 1}, {last, 1, 2}}, {})) << a.error().toStdString();
        // Report's two numbers are the rows waiting and the rows refused, read back below as
        // rows_waiting and rows_refused.
        ASSERT_TRUE(a.Report(5, 0)) << a.error().toStdString();
        // Reports are kept, the view shows the newest.
        ASSERT_TRUE(a.Report(3, 0)) << a.error().toStdString();
        journal::ServerJournal b(As(stationB), "health-b", backlog);
        ASSERT_TRUE(b.Open()) << b.error().toStdString();
        // 5000 rows waiting, above the waiting=1000 the alert is given below.
        ASSERT_TRUE(b.Report(5000, 0)) << b.error().toStdString();
        // The same login changes its installation id and opens again. One login then reports for
        // two installations, and the second reports 2 rows refused.
        b.SetInstallationId(refusing);
        ASSERT_TRUE(b.Open()) << b.error().toStdString();
        ASSERT_TRUE(b.Report(0, 2)) << b.error().toStdString();
    }
    // An hour ago, as the cluster's superuser may write it.
    Exec(server.database,
         "INSERT INTO entry_versions (id, kind, station, os_user, started_utc_ms, outcome, "
         "revision, change_seq, installation_id, received_at) VALUES ('c1', 'timed exposure', "
         "'bench-c', 'operator', 1, 'completed', 1, 1, '" +
             silent + "', now() - interval '1 hour')");
    // Both the last version and the last report are older than the silent='15 minutes' the alert
    // is given.
    Exec(server.database,
         "INSERT INTO station_reports (installation_id, station, reported_at, rows_waiting, "
         "rows_refused) VALUES ('" +
             silent + "', 'bench-c', now() - interval '50 minutes', 0, 0)");
    {
        QSqlDatabase db = postgres->Connect(server.database, "health-read", reader);
        QSqlQuery look(db);
        ASSERT_TRUE(
            look.exec("SELECT installation_id::text, station, last_received_at IS NOT NULL, "
                      "last_started_utc_ms, rows_waiting, rows_refused, login FROM station_health"))
            << look.lastError().text().toStdString();
        // Keyed by installation id. The list holds station, received-or-not, last start, waiting,
        // refused and login at indexes 0 to 5.
        std::map<QString, QVariantList> rows;
        while (look.next()) {
            rows[look.value(0).toString()] = {look.value(1), look.value(2), look.value(3),
                                              look.value(4), look.value(5), look.value(6)};
        }
        ASSERT_EQ(rows.size(), 4u);
        // The station shown for well is this machine's host name, although its entries name
        // bench-a.
        EXPECT_EQ(rows[well][0].toString(), QSysInfo::machineHostName());
        EXPECT_TRUE(rows[well][1].toBool());
        EXPECT_EQ(rows[well][2].toLongLong(), 1'700'000'005'000);
        EXPECT_EQ(rows[well][3].toLongLong(), 3);
        EXPECT_EQ(rows[well][5].toString(), stationA);
        EXPECT_FALSE(rows[backlog][1].toBool()) << "no row received from it";
        EXPECT_EQ(rows[backlog][3].toLongLong(), 5000);
        EXPECT_EQ(rows[refusing][4].toLongLong(), 2);
        EXPECT_EQ(rows[silent][0].toString(), "bench-c");
    }
    QSqlDatabase::removeDatabase("health-read");

    QFile doc(HALDRA_SERVER_OPERATIONS_DOC);
    ASSERT_TRUE(doc.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(doc.readAll());
    const qsizetype marker = text.indexOf("<!-- station-alert -->\n```sql\n");
    ASSERT_NE(marker, -1) << "the alert's query, marked in the operations guide";
    // The query starts on the line after the ```sql fence that follows the marker, and ends before
    // the next ``` fence.
    const qsizetype from = text.indexOf('\n', text.indexOf("```sql", marker)) + 1;
    QTemporaryDir folder;
    QFile query(folder.filePath("station-alert.sql"));
    ASSERT_TRUE(query.open(QIODevice::WriteOnly));
    query.write(text.mid(from, text.indexOf("```", from) - from).toUtf8());
    query.close();
    // -A and -t print each row unaligned with no header or footer, so one line is one station. The
    // two -v values fill the query's variables, and the query runs under the reader's login.
    const CommandRun alert = RunCommand(
        postgres->Tool("psql",
                       "-X -q -A -t -v ON_ERROR_STOP=1 -v silent='15 minutes' -v waiting=1000 -d " +
                           server.database.toStdString() + " -f " + query.fileName().toStdString(),
                       reader));
    ASSERT_EQ(alert.exitCode, 0) << alert.err;
    const QString listed = QString::fromUtf8(alert.out);
    // Three lines: backlog, silent and refusing are picked, and well is not.
    EXPECT_EQ(listed.count('\n'), 3) << listed.toStdString();
    for (const QString& picked : {backlog, silent, refusing}) {
        EXPECT_TRUE(listed.contains(picked)) << listed.toStdString();
    }
    EXPECT_FALSE(listed.contains(well)) << listed.toStdString();
}

TEST_F(ServerSetupTest, AStationSaysWhyAServerItMeetsTakesNoRows) {
    // One version above the program's own. It stands for a server set up by a later program.
    const QString newer = QString::number(journal::kServerSchemaVersion + 1);
    const QString latin1 = QString("latin_%1").arg(::getpid());
    // A database in another encoding must be made from template0, whose encoding PostgreSQL lets a
    // new database change.
    postgres->Admin("CREATE DATABASE " + latin1 +
                    " ENCODING 'LATIN1' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0");
    // make builds the database for one case; an empty told means Open must succeed and the rows
    // are sent.
    const struct {
        const char* what;
        std::function<QString()> make;  // the database
        QString told;                   // empty: rows are taken
    } cases[] = {
        {"no journal yet", [&] { return DatabaseOf(postgres->NewDatabase(false)); },
         "the server has no journal yet: its owner runs haldra-cli --journal-server URL "
         "--setup-server"},
        {"newer, still taking this program's rows",
         [&] {
             const QString database = DatabaseOf(postgres->NewDatabase());
             Exec(database, "UPDATE server_schema SET version = " + newer);
             return database;
         },
         ""},
        {"one older, taking rows but not yet the stations' reports",
         [&] {
             const QString database = DatabaseOf(postgres->NewDatabase());
             Exec(database,
                  "DROP VIEW station_health; DROP TABLE station_reports; "
                  "UPDATE server_schema SET version = 2");
             return database;
         },
         ""},
        {"newer, no longer taking them",
         [&] {
             const QString database = DatabaseOf(postgres->NewDatabase());
             Exec(database,
                  "UPDATE server_schema SET version = " + newer + ", oldest_writer = " + newer);
             return database;
         },
         QString("takes rows only from programs of its version %1 or newer, this one writes "
                 "version %2: the rows wait here")
             .arg(newer)
             .arg(journal::kServerSchemaVersion)},
        {"not UTF-8", [&] { return latin1; }, "keeps its texts in LATIN1, not UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        journal::ServerAddress address = server;
        address.database = c.make();
        journal::ServerJournal remote(address, "meets");
        const bool opened = remote.Open();
        EXPECT_EQ(opened, c.told.isEmpty()) << remote.error().toStdString();
        // For the cases that open, told is empty and contains("") is true, so only the failing
        // cases check text here.
        EXPECT_TRUE(remote.error().contains(c.told)) << remote.error().toStdString();
        if (opened) {
            EXPECT_TRUE(remote.Send({{Row("r1", journal::Outcome::Completed), 1, 1}}, {}))
                << remote.error().toStdString();
            // The reports are accepted here too, even on the server one version older that has no
            // station_reports table.
            EXPECT_TRUE(remote.Report(3, 0)) << remote.error().toStdString();
        }
    }
    // The setup names the encoding as a station does.
    const CommandRun setup = RunCommand(std::string(HALDRA_CLI_PROGRAM) + " --journal-server '" +
                                        postgres->Url(latin1).toStdString() + "' --setup-server");
    EXPECT_EQ(setup.exitCode, 1);
    EXPECT_NE(setup.err.find("keeps its texts in LATIN1, not UTF-8"), std::string::npos)
        << setup.err;
}

TEST_F(ServerSetupTest, TheServerSeesWhichStationEachConnectionIs) {
    journal::ServerJournal remote(server, "named");
    ASSERT_TRUE(remote.Open()) << remote.error().toStdString();
    QSqlDatabase db = postgres->Connect(server.database, "who");
    QSqlQuery query(db);
    ASSERT_TRUE(
        query.exec("SELECT application_name FROM pg_stat_activity WHERE datname = "
                   "current_database() AND pid <> pg_backend_pid()"));
    ASSERT_TRUE(query.next());
    EXPECT_TRUE(query.value(0).toString().startsWith("haldra-control-panel on "))
        << query.value(0).toString().toStdString();
}

}  // namespace
}  // namespace haldra::testing
