// A station's rows on the plant's server, against a real PostgreSQL server:
// each row arrives once in its last version; the server going away in the
// middle of a run loses and duplicates nothing; two programs write at once;
// a refused password or connection is told in plain words while the rows
// wait in the station's file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QSqlQuery>
#include <QSysInfo>
#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "journal/journal_sender.h"
#include "journal/journal_store.h"
#include "journal/journal_writer.h"
#include "journal/server_journal.h"
#include "tests/support/postgres_server.h"
#include "tests/support/run_command.h"
#include "tests/support/wait_for.h"

namespace haldra::testing {
namespace {

using namespace std::chrono_literals;
using journal::Entry;
using journal::JournalSender;
using journal::JournalWriter;
using journal::Outcome;

constexpr JournalSender::Timing kQuick{200ms, 200ms};

Entry Exposure(const std::string& station, int n, Outcome outcome) {
    Entry entry;
    entry.id = station + "-" + std::to_string(n);
    entry.kind = journal::Kind::Step;
    entry.station = {station, "operator", 1, "", ""};
    entry.startedUtcMs = 1'700'000'000'000 + n;
    entry.outcome = outcome;
    entry.setTenths = 20;
    entry.intensityMode = journal::IntensityMode::Irradiance;
    entry.setpoint = 1.5;
    entry.step = n % 10 + 1;
    entry.profileId = "profile-of-" + station;
    entry.fileName = "cure \"fast\"; drop table entries.txt";
    if (outcome != Outcome::InProgress) {
        entry.endedUtcMs = entry.startedUtcMs + 2000;
        entry.measuredMs = 1987;
        entry.dose = 2.98;
    }
    return entry;
}

// One station: its journal file, the writer the panel keeps and the sender.
struct Station {
    Station(const QString& path, const journal::ServerAddress& server)
        : sender(path, server, clock, kQuick), writer(path, clock, 200ms) {
        writer.SetWrittenListener([this] { sender.Nudge(); });
    }
    // A step exposure as a run writes it: begun, then ended.
    void Expose(const std::string& name, int n) {
        writer.Put(Exposure(name, n, Outcome::InProgress));
        writer.Put(Exposure(name, n, Outcome::Completed));
    }
    bool AllSent() { return writer.Flush(20s) && sender.WaitUntilSent(20s); }

    SystemClock clock;
    // The sender goes after the writer, as in the program.
    JournalSender sender;
    JournalWriter writer;
};

class SenderTest : public ServerDatabaseTest {
  protected:
    void TearDown() override {
        if (postgres) {
            ::setenv("PGPASSFILE", postgres->pgpass().c_str(), 1);
            postgres->Resume();
        }
    }
    QString LocalPath(const char* name) const { return dir.filePath(name); }

    // What the server holds: id → outcome and revision.
    std::map<std::string, std::pair<std::string, int>> ServerRows(const char* where = "") {
        std::map<std::string, std::pair<std::string, int>> rows;
        {
            QSqlDatabase db = postgres->Connect(server.database, "look");
            QSqlQuery query(db);
            EXPECT_TRUE(query.exec(QString("SELECT id, outcome, revision FROM entries ") + where));
            while (query.next()) {
                rows[query.value(0).toString().toStdString()] = {
                    query.value(1).toString().toStdString(), query.value(2).toInt()};
            }
        }
        QSqlDatabase::removeDatabase("look");
        return rows;
    }

    QTemporaryDir dir;
};

TEST_F(SenderTest, EachRowArrivesOnceInItsLastVersionHoweverOftenItIsSent) {
    {
        Station station(LocalPath("a.sqlite"), server);
        station.writer.PutProfile({"profile-of-a", "step 1: 2.0 s at 1.50 W/cm2"});
        for (int n = 0; n < 30; ++n) {
            station.Expose("a", n);
        }
        ASSERT_TRUE(station.AllSent());
        EXPECT_EQ(station.sender.health().state, JournalSender::State::Connected);
        EXPECT_EQ(station.sender.health().waiting, 0);
        EXPECT_EQ(ServerStatusText(server, station.sender.health()),
                  "Journal server " + server.Describe() + ": connected");
    }
    auto rows = ServerRows();
    ASSERT_EQ(rows.size(), 30u);
    for (const auto& [id, row] : rows) {
        EXPECT_EQ(row.first, "completed") << id;
    }

    // The acknowledgement lost: the station asks the server how far it
    // holds its rows and sends none again. The whole file sent again all
    // the same, and an old version of a row coming late, change nothing.
    std::vector<journal::Change> everything;
    {
        journal::JournalStore local(LocalPath("a.sqlite"), "forget");
        ASSERT_EQ(local.Open(), journal::JournalStore::OpenResult::Opened);
        QSqlQuery forget(local.database());
        ASSERT_TRUE(forget.exec("DELETE FROM forwarded"));
        everything = local.ReadChangesAfter(0, 1000).value();
    }
    QSqlDatabase::removeDatabase("forget");
    // Every version the file keeps, begun and ended: the server keeps the
    // whole chain.
    ASSERT_EQ(everything.size(), 60u);
    {
        Station again(LocalPath("a.sqlite"), server);
        ASSERT_TRUE(again.AllSent());
        EXPECT_EQ(again.sender.health().sent, 0u);
        EXPECT_EQ(again.sender.health().waiting, 0);
        journal::ServerJournal late(server, "late");
        ASSERT_TRUE(late.Open()) << late.error().toStdString();
        ASSERT_TRUE(late.Send(everything, {}));
        ASSERT_TRUE(late.Send({{Exposure("a", 7, Outcome::InProgress), 1, 1}}, {}));
    }
    EXPECT_EQ(ServerRows(), rows);

    QSqlDatabase db = postgres->Connect(server.database, "profile");
    QSqlQuery profile(db);
    ASSERT_TRUE(profile.exec("SELECT text FROM profiles WHERE id = 'profile-of-a'"));
    ASSERT_TRUE(profile.next());
    EXPECT_EQ(profile.value(0).toString(), "step 1: 2.0 s at 1.50 W/cm2");
    QSqlQuery fileName(db);
    ASSERT_TRUE(fileName.exec("SELECT DISTINCT file_name, measured_ms, dose FROM entries"));
    ASSERT_TRUE(fileName.next());
    EXPECT_EQ(fileName.value(0).toString(), "cure \"fast\"; drop table entries.txt");
    EXPECT_EQ(fileName.value(1).toLongLong(), 1987);
    EXPECT_DOUBLE_EQ(fileName.value(2).toDouble(), 2.98);
    EXPECT_FALSE(fileName.next());
}

TEST_F(SenderTest, TheServerGoneInTheMiddleOfARunLosesAndDuplicatesNothing) {
    Station station(LocalPath("a.sqlite"), server);
    int written = 0;
    const auto expose = [&](int count) {
        for (int i = 0; i < count; ++i, ++written) {
            station.Expose("a", written);
            std::this_thread::sleep_for(2ms);
        }
    };
    expose(40);
    ASSERT_TRUE(postgres->Halt());
    expose(40);
    // The server once gone, the next try is refused.
    ASSERT_TRUE(WaitFor([&] {
        const auto health = station.sender.health();
        return health.state == JournalSender::State::Unreachable && health.waiting > 0 &&
               health.problem.contains("refused the connection");
    })) << station.sender.health().problem.toStdString();
    const JournalSender::Health away = station.sender.health();
    EXPECT_NE(ServerStatusText(server, away).indexOf(": unreachable since "), -1);
    expose(40);  // the rows go on into the file meanwhile

    ASSERT_TRUE(postgres->Resume());
    expose(40);
    ASSERT_TRUE(station.AllSent());
    const auto rows = ServerRows();
    ASSERT_EQ(rows.size(), 160u);
    for (int n = 0; n < written; ++n) {
        const auto row = rows.find("a-" + std::to_string(n));
        ASSERT_NE(row, rows.end()) << n;
        EXPECT_EQ(row->second.first, "completed") << n;
    }
    EXPECT_EQ(station.sender.health().state, JournalSender::State::Connected);
}

TEST_F(SenderTest, TwoProgramsWriteAtOnceToAnEmptyServer) {
    // Two stations meet the empty server together, and a second program on
    // the first station forwards the same file as well.
    Station a(LocalPath("a.sqlite"), server);
    Station b(LocalPath("b.sqlite"), server);
    JournalSender alsoA(LocalPath("a.sqlite"), server, a.clock, kQuick);
    std::thread second([&] {
        for (int n = 0; n < 150; ++n) {
            b.Expose("b", n);
        }
    });
    for (int n = 0; n < 150; ++n) {
        a.Expose("a", n);
    }
    second.join();
    ASSERT_TRUE(a.AllSent());
    ASSERT_TRUE(b.AllSent());
    ASSERT_TRUE(alsoA.WaitUntilSent(20s));
    EXPECT_EQ(ServerRows("WHERE station = 'a' AND outcome = 'completed'").size(), 150u);
    EXPECT_EQ(ServerRows("WHERE station = 'b' AND outcome = 'completed'").size(), 150u);
    EXPECT_EQ(ServerRows().size(), 300u);
}

// The server's database restored from a copy taken earlier, as after a
// failover to a standby that lagged: the station, a login of the station
// role, finds out from the server how far it holds its rows and sends the
// ones lost again, each row ending up there once in its last version.
TEST_F(SenderTest, AServerRestoredFromAnEarlierCopyGetsTheRowsItLostAgain) {
    journal::ServerAddress login = server;
    login.user = postgres->NewLogin("station", "IN ROLE haldra_station");
    Station station(LocalPath("a.sqlite"), login);
    for (int n = 0; n < 20; ++n) {
        station.Expose("a", n);
    }
    ASSERT_TRUE(station.AllSent());
    const std::string copy = dir.filePath("journal.dump").toStdString();
    const std::string database = server.database.toStdString();
    const CommandRun dumped =
        RunCommand(postgres->Tool("pg_dump", "-Fc -d " + database + " -f '" + copy + "'"));
    ASSERT_EQ(dumped.exitCode, 0) << dumped.err;
    // How far the copy holds this installation's changes, by the id the
    // file keeps: what is sent again must be what came after.
    std::optional<QString> installation;
    std::int64_t copied = 0;
    {
        journal::JournalStore local(LocalPath("a.sqlite"), "installation");
        ASSERT_EQ(local.Open(journal::JournalStore::Role::Sender),
                  journal::JournalStore::OpenResult::Opened);
        installation = local.InstallationId();
        ASSERT_TRUE(installation);
        QSqlDatabase db = postgres->Connect(server.database, "copied");
        QSqlQuery query(db);
        ASSERT_TRUE(query.exec("SELECT station_resume_point('" + *installation + "')"));
        ASSERT_TRUE(query.next());
        copied = query.value(0).toLongLong();
        EXPECT_GT(copied, 0);
    }
    for (int n = 20; n < 40; ++n) {
        station.Expose("a", n);
    }
    ASSERT_TRUE(station.AllSent());
    ASSERT_EQ(ServerRows().size(), 40u);
    const std::uint64_t sentBefore = station.sender.health().sent;

    postgres->Admin("DROP DATABASE " + server.database + " WITH (FORCE)");
    postgres->Admin("CREATE DATABASE " + server.database);
    const CommandRun restored =
        RunCommand(postgres->Tool("pg_restore", "-d " + database + " '" + copy + "'"));
    ASSERT_EQ(restored.exitCode, 0) << restored.err;
    ASSERT_EQ(ServerRows().size(), 20u);

    // Nothing new is written: the station finds the loss by itself.
    ASSERT_TRUE(WaitFor([&] { return ServerRows().size() == 40u; }));
    ASSERT_TRUE(station.AllSent());
    const auto rows = ServerRows();
    ASSERT_EQ(rows.size(), 40u);
    for (const auto& [id, row] : rows) {
        EXPECT_EQ(row.first, "completed") << id;
    }
    QSqlDatabase db = postgres->Connect(server.database, "versions");
    QSqlQuery versions(db);
    ASSERT_TRUE(
        versions.exec("SELECT COUNT(*) FROM entry_versions v JOIN entries e ON e.id = v.id "
                      "AND e.revision = v.revision WHERE v.written_by = '" +
                      login.user + "'"));
    ASSERT_TRUE(versions.next());
    EXPECT_EQ(versions.value(0).toInt(), 40);
    journal::JournalStore local(LocalPath("a.sqlite"), "after-copy");
    ASSERT_EQ(local.Open(journal::JournalStore::Role::Sender),
              journal::JournalStore::OpenResult::Opened);
    EXPECT_EQ(static_cast<std::int64_t>(station.sender.health().sent - sentBefore),
              local.CountChangesAfter(copied));
}

// A server its owner has not set up yet: the station says who must do
// what, and its rows wait in the file until the setup is done.
TEST_F(SenderTest, RowsWaitForAServerWithNoJournalUntilItsOwnerSetsItUp) {
    journal::ServerAddress empty = server;
    empty.database = postgres->NewDatabase(false).section('/', 3).section('?', 0, 0);
    Station station(LocalPath("a.sqlite"), empty);
    for (int n = 0; n < 5; ++n) {
        station.Expose("a", n);
    }
    ASSERT_TRUE(station.writer.Flush(20s));
    ASSERT_TRUE(WaitFor([&] {
        const JournalSender::Health health = station.sender.health();
        // Each exposure's two versions, begun and ended.
        return health.waiting == 10 && health.state == JournalSender::State::Unreachable;
    }));
    EXPECT_TRUE(station.sender.health().problem.contains(
        "the server has no journal yet: its owner runs haldra-cli --journal-server URL "
        "--setup-server"))
        << station.sender.health().problem.toStdString();
    postgres->SetUp(empty.database);
    ASSERT_TRUE(station.AllSent());
    EXPECT_EQ(station.sender.health().sent, 10u);
}

TEST_F(SenderTest, RowsWithTheSignedInOperatorWaitForAServerThatCanHoldThem) {
    journal::ServerAddress older = server;
    older.database = postgres->NewDatabase(false).section('/', 3).section('?', 0, 0);
    postgres->SetUp(older.database, {journal::kFirstServerWithOperator - 1});
    Station station(LocalPath("a.sqlite"), older);
    // A personal PC's rows have no operator: the older server takes them.
    station.Expose("a", 0);
    ASSERT_TRUE(station.AllSent());
    Entry signedIn = Exposure("a", 1, Outcome::Completed);
    signedIn.station.operatorName = "alice";
    station.writer.Put(signedIn);
    ASSERT_TRUE(station.writer.Flush(20s));
    ASSERT_TRUE(WaitFor([&] {
        const JournalSender::Health health = station.sender.health();
        return health.waiting == 1 && health.state == JournalSender::State::Unreachable;
    }));
    EXPECT_TRUE(station.sender.health().problem.contains(
        "has no place for who was signed in at this station: the rows wait here until its "
        "owner runs haldra-cli --journal-server URL --setup-server"))
        << station.sender.health().problem.toStdString();
    postgres->SetUp(older.database);
    ASSERT_TRUE(station.AllSent());
    QString operatorOnServer;
    {
        QSqlDatabase db = postgres->Connect(older.database, "look");
        QSqlQuery query(db);
        EXPECT_TRUE(query.exec("SELECT operator_name FROM entries WHERE id = 'a-1'"));
        if (query.next()) {
            operatorOnServer = query.value(0).toString();
        }
    }
    QSqlDatabase::removeDatabase("look");
    EXPECT_EQ(operatorOnServer, "alice");
}

// The password file and whether the server runs: each way a station can
// be turned away, and what the operator reads then.
struct Refusal {
    const char* what;
    std::function<void(PostgresServer&, const QString& folder)> cause;
    const char* told;
};

TEST_F(SenderTest, ARefusalIsToldPlainlyAndTheRowsWaitUntilItIsMended) {
    const Refusal refusals[] = {
        {"wrong password",
         [](PostgresServer&, const QString& folder) {
             QFile file(folder + "/wrong-pgpass");
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write("*:*:*:haldra:not-the-password\n");
             file.close();
             ::chmod(file.fileName().toUtf8().constData(), 0600);
             ::setenv("PGPASSFILE", file.fileName().toUtf8().constData(), 1);
         },
         "the server refused the password for haldra"},
        {"no password",
         [](PostgresServer&, const QString& folder) {
             ::setenv("PGPASSFILE", (folder + "/no-such-pgpass").toUtf8().constData(), 1);
         },
         "no password for haldra@"},
        {"password file others may read",
         [](PostgresServer& cluster, const QString& folder) {
             QFile own(QString::fromStdString(cluster.pgpass()));
             ASSERT_TRUE(own.open(QIODevice::ReadOnly));
             QFile file(folder + "/open-pgpass");
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write(own.readAll());
             file.close();
             ::chmod(file.fileName().toUtf8().constData(), 0644);
             ::setenv("PGPASSFILE", file.fileName().toUtf8().constData(), 1);
         },
         "open-pgpass is ignored, as others than its owner may read it (chmod 600"},
        {"server not running",
         [](PostgresServer& cluster, const QString&) { ASSERT_TRUE(cluster.Halt()); },
         "refused the connection: it may not be running"},
    };
    int written = 0;
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        const QString path = LocalPath(refusal.what);
        refusal.cause(*postgres, dir.path());
        {
            Station station(path, server);
            for (int n = 0; n < 5; ++n) {
                station.Expose(refusal.what, n);
            }
            ASSERT_TRUE(station.writer.Flush(20s)) << station.writer.health().problem.toStdString();
            ASSERT_TRUE(WaitFor([&] { return station.sender.health().waiting == 10; }));
            const JournalSender::Health health = station.sender.health();
            EXPECT_EQ(health.state, JournalSender::State::Unreachable);
            EXPECT_NE(health.problem.indexOf(refusal.told), -1) << health.problem.toStdString();
            EXPECT_NE(ServerStatusText(server, health).indexOf(", 10 rows waiting ("), -1)
                << ServerStatusText(server, health).toStdString();
        }
        // Mended, the next start sends what waited.
        TearDown();
        Station station(path, server);
        ASSERT_TRUE(station.AllSent());
        written += 5;
        EXPECT_EQ(ServerRows().size(), static_cast<std::size_t>(written));
    }
}

// A station tells the server what waits in its file as it sends, each
// report a row of its own: a backlog of 450 rows goes in batches of 200,
// the reports counting it down, and the line's view shows its last row.
TEST_F(SenderTest, AStationReportsItsBacklogAsItSendsIt) {
    const QString path = LocalPath("a.sqlite");
    SystemClock clock;
    JournalWriter writer(path, clock);
    for (int n = 0; n < 450; ++n) {
        writer.Put(Exposure("a", n, Outcome::Completed));
    }
    ASSERT_TRUE(writer.Flush(20s));
    {
        JournalSender sender(path, server, clock, {200ms, 200ms, 0ms});
        ASSERT_TRUE(sender.WaitUntilSent(20s));
    }
    {
        QSqlDatabase db = postgres->Connect(server.database, "reports");
        QSqlQuery look(db);
        ASSERT_TRUE(
            look.exec("SELECT rows_waiting, rows_refused, station FROM station_reports "
                      "ORDER BY reported_at"));
        std::vector<qlonglong> waiting;
        while (look.next()) {
            waiting.push_back(look.value(0).toLongLong());
            EXPECT_EQ(look.value(1).toLongLong(), 0);
            EXPECT_EQ(look.value(2).toString(), QSysInfo::machineHostName());
        }
        ASSERT_GE(waiting.size(), 3u);
        EXPECT_EQ(std::vector<qlonglong>(waiting.begin(), waiting.begin() + 3),
                  (std::vector<qlonglong>{250, 50, 0}));
        ASSERT_TRUE(look.exec("SELECT rows_waiting, last_started_utc_ms FROM station_health"));
        ASSERT_TRUE(look.next());
        EXPECT_EQ(look.value(0).toLongLong(), 0);
        EXPECT_EQ(look.value(1).toLongLong(), Exposure("a", 449, Outcome::Completed).startedUtcMs);
        EXPECT_FALSE(look.next());
        // A report the server refuses (here a trigger its owner added) is
        // no lost connection: the rows go on arriving.
        ASSERT_TRUE(look.exec(
            "CREATE FUNCTION refuse_reports() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
            "RAISE EXCEPTION 'no reports here'; END $$"));
        ASSERT_TRUE(
            look.exec("CREATE TRIGGER refuse_reports BEFORE INSERT ON station_reports FOR EACH "
                      "ROW EXECUTE FUNCTION refuse_reports()"));
    }
    QSqlDatabase::removeDatabase("reports");
    for (int n = 450; n < 460; ++n) {
        writer.Put(Exposure("a", n, Outcome::Completed));
    }
    ASSERT_TRUE(writer.Flush(20s));
    JournalSender sender(path, server, clock, {200ms, 200ms, 0ms});
    ASSERT_TRUE(sender.WaitUntilSent(20s));
    ASSERT_TRUE(sender.WaitUntilSent(20s)) << "a second round, its report refused again";
    EXPECT_EQ(sender.health().state, JournalSender::State::Connected);
    EXPECT_EQ(sender.health().problem.toStdString(), "");
    EXPECT_EQ(ServerRows().size(), 460u);
}

// A row the server refuses for good (here a trigger its owner added), not
// a lost connection: it is set aside in the file with the server's reason,
// the rows before and behind it in its batch go on, and the status line
// and haldra-cli --journal --refused tell it.
TEST_F(SenderTest, ARowTheServerRefusesForGoodIsSetAsideAndTheRestGoOn) {
    {
        QSqlDatabase db = postgres->Connect(server.database, "refuser");
        QSqlQuery query(db);
        ASSERT_TRUE(query.exec(
            "CREATE FUNCTION refuse_marked() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF "
            "NEW.detail = 'refuse me' THEN RAISE EXCEPTION 'rows marked so are not taken "
            "here'; END IF; RETURN NEW; END $$"));
        ASSERT_TRUE(
            query.exec("CREATE TRIGGER refuse_marked BEFORE INSERT ON entry_versions "
                       "FOR EACH ROW EXECUTE FUNCTION refuse_marked()"));
    }
    QSqlDatabase::removeDatabase("refuser");
    const QString path = LocalPath("a.sqlite");
    {
        Station station(path, server);
        for (int n = 0; n < 10; ++n) {
            Entry entry = Exposure("a", n, Outcome::Completed);
            if (n == 3) {
                entry.detail = "refuse me";
            }
            station.writer.Put(entry);
        }
        ASSERT_TRUE(station.AllSent());
        const JournalSender::Health health = station.sender.health();
        EXPECT_EQ(health.refused, 1);
        EXPECT_EQ(health.waiting, 0);
        EXPECT_EQ(health.sent, 9u);
        EXPECT_EQ(ServerStatusText(server, health),
                  "Journal server " + server.Describe() +
                      ": connected, 1 row refused (haldra-cli --journal --refused)");
    }
    EXPECT_EQ(ServerRows().size(), 9u);
    EXPECT_EQ(ServerRows().count("a-3"), 0u);
    const CommandRun listed =
        RunCommand(std::string(HALDRA_CLI_PROGRAM) + " --journal --refused --journal-file '" +
                   path.toStdString() + "'");
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    const QList<QByteArray> lines = listed.out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 1) << listed.out.data();
    EXPECT_TRUE(lines[0].contains("\ta-3\t1\t")) << listed.out.data();
    EXPECT_TRUE(lines[0].contains("rows marked so are not taken here")) << listed.out.data();

    // The next start neither sends it again nor counts it as waiting.
    Station again(path, server);
    ASSERT_TRUE(again.AllSent());
    EXPECT_EQ(again.sender.health().refused, 1);
    EXPECT_EQ(again.sender.health().sent, 0u);
}

}  // namespace
}  // namespace haldra::testing
