// A server of an earlier setup, holding rows of several stations and
// months, brought to entry_versions partitioned by month while a station
// goes on sending: every version arrives once, in its month, the chain and
// the resume points as they were. A reader holding the table makes the
// switch wait, tried again, never the station; one that never lets go
// leaves the server as it was, and the next run goes on.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "journal/entry_sql.h"
#include "journal/journal_store.h"
#include "journal/server_journal.h"
#include "journal/server_setup.h"
#include "journal/version_chain.h"
#include "tests/support/postgres_server.h"

namespace haldra::testing {
namespace {

constexpr std::int64_t kNov2023 = 1'700'000'000'000;
constexpr std::int64_t kHour = 3'600'000;
constexpr std::int64_t kYear = 365 * 24 * kHour;

// One installation's versions as its file chains them: each row written
// twice (in progress, then completed), the rows nine hours apart.
class Chain {
  public:
    explicit Chain(QString installation) : installation_(std::move(installation)) {}

    journal::Change Next(std::int64_t startedUtcMs) {
        journal::Entry entry;
        const std::int64_t row = (seq_ / 2) + 1;
        entry.id = QString("%1-%2").arg(installation_.left(8)).arg(row).toStdString();
        entry.kind = journal::Kind::Timed;
        entry.station = {"bench-a", "operator", 7, "", ""};
        entry.startedUtcMs = startedUtcMs;
        const std::int64_t revision = seq_ % 2 + 1;
        entry.outcome = revision == 1 ? journal::Outcome::InProgress : journal::Outcome::Completed;
        ++seq_;
        journal::Change change{entry, revision, seq_, prev_, {}};
        change.hash =
            journal::VersionHash(installation_, seq_, revision, journal::EntryValues(entry), prev_);
        prev_ = change.hash;
        return change;
    }
    journal::Change Next() { return Next(kNov2023 + (seq_ / 2) * 9 * kHour); }

    const QString& installation() const { return installation_; }
    std::int64_t seq() const { return seq_; }

  private:
    QString installation_;
    std::int64_t seq_ = 0;
    QString prev_ = journal::kChainStart;
};

QString NewInstallation() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

class PartitionTest : public ServerDatabaseTest {
  protected:
    // A database set up to an earlier version, holding 1,500 versions of
    // each of three installations over ten months.
    void SetUpEarlier(int version) {
        database = postgres->NewDatabase(false).section('/', 3).section('?', 0, 0);
        address = server;
        address.database = database;
        QStringList said;
        QString error;
        ASSERT_TRUE(RunSetup({version, 10}, said, error)) << error.toStdString();
        for (int i = 0; i < 3; ++i) {
            chains.emplace_back(NewInstallation());
            std::vector<journal::Change> changes;
            for (int v = 0; v < 1500; ++v) {
                changes.push_back(chains.back().Next());
            }
            journal::ServerJournal remote(address, "earlier-rows", chains.back().installation());
            ASSERT_TRUE(remote.Open()) << remote.error().toStdString();
            ASSERT_TRUE(remote.Send(changes, {})) << remote.error().toStdString();
        }
    }

    bool RunSetup(const journal::SetupOptions& options, QStringList& said, QString& error) {
        bool done = false;
        {
            QSqlDatabase db = postgres->Connect(database, "partition-setup");
            done = journal::SetUpServer(db, said, error, options);
        }
        QSqlDatabase::removeDatabase("partition-setup");
        return done;
    }

    // The first value of a query as the cluster's superuser.
    QVariant Value(const QString& sql, const QString& user = "haldra") {
        QVariant value;
        {
            QSqlDatabase db = postgres->Connect(database, "partition-look", user);
            QSqlQuery query(db);
            EXPECT_TRUE(query.exec(sql)) << query.lastError().text().toStdString();
            if (query.next()) {
                value = query.value(0);
            }
        }
        QSqlDatabase::removeDatabase("partition-look");
        return value;
    }

    // Each installation's versions as the server holds them.
    std::map<QString, qlonglong> Held() {
        std::map<QString, qlonglong> held;
        {
            QSqlDatabase db = postgres->Connect(database, "partition-held");
            QSqlQuery query(db);
            EXPECT_TRUE(
                query.exec("SELECT installation_id::text, COUNT(*) FROM entry_versions "
                           "GROUP BY installation_id"));
            while (query.next()) {
                held[query.value(0).toString()] = query.value(1).toLongLong();
            }
        }
        QSqlDatabase::removeDatabase("partition-held");
        return held;
    }

    // Where the move stands: the server's version, whether entry_versions
    // is the partitioned table, and its versions, each kept once, and the
    // rows of the chains.
    void ExpectServer(int version, bool partitioned, qlonglong versions) {
        qlonglong rows = 0;
        for (const Chain& chain : chains) {
            rows += (chain.seq() + 1) / 2;
        }
        EXPECT_EQ(Value("SELECT version FROM server_schema").toInt(), version);
        EXPECT_EQ(
            Value("SELECT relkind FROM pg_class WHERE oid = 'entry_versions'::regclass").toString(),
            partitioned ? "p" : "r");
        EXPECT_EQ(Value("SELECT COUNT(*) FROM entry_versions").toLongLong(), versions);
        EXPECT_EQ(Value("SELECT COUNT(*) FROM (SELECT DISTINCT id, revision FROM "
                        "entry_versions) d")
                      .toLongLong(),
                  versions);
        EXPECT_EQ(Value("SELECT COUNT(*) FROM entries").toLongLong(), rows);
    }

    QString database;
    journal::ServerAddress address;
    std::vector<Chain> chains;
};

// A station sending as fast as it can, one version at a time, on a thread
// of its own, until told to stop; each version sent once and taken.
class SendingStation {
  public:
    SendingStation(const journal::ServerAddress& address, Chain& chain)
        : thread_([this, address, &chain] {
              journal::ServerJournal remote(address, "sending-station", chain.installation());
              if (!remote.Open()) {
                  problem_ = remote.error();
                  failed_ = true;
                  return;
              }
              while (!stop_) {
                  if (!remote.Send({chain.Next()}, {})) {
                      problem_ = remote.error();
                      failed_ = true;
                      return;
                  }
                  ++sent_;
              }
              resumePoint_ = remote.ResumePoint().value_or(-1);
          }) {}
    ~SendingStation() { Stop(); }

    // Once it has sent n more (or failed).
    void WaitFor(int n) {
        const int until = sent_ + n;
        while (sent_ < until && !failed_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    // After Stop.
    QString problem() const { return problem_; }
    std::int64_t resumePoint() const { return resumePoint_; }

  private:
    std::atomic<bool> stop_{false};
    std::atomic<int> sent_{0};
    std::atomic<bool> failed_{false};
    QString problem_;
    std::int64_t resumePoint_ = 0;
    std::thread thread_;
};

TEST_F(PartitionTest, AServerHoldingRowsIsPartitionedWhileAStationGoesOnSending) {
    for (const int from : {2, 3}) {
        SCOPED_TRACE(from);
        chains.clear();
        SetUpEarlier(from);
        if (HasFatalFailure()) {
            return;
        }
        const QString stationLogin = postgres->NewLogin("station", "IN ROLE haldra_station");
        journal::ServerAddress stationAddress = address;
        stationAddress.user = stationLogin;
        Chain& sending = chains.emplace_back(NewInstallation());
        QStringList said;
        {
            SendingStation station(stationAddress, sending);
            station.WaitFor(20);
            QString error;
            ASSERT_TRUE(RunSetup({}, said, error)) << error.toStdString();
            station.WaitFor(20);
            station.Stop();
            ASSERT_TRUE(station.problem().isEmpty()) << station.problem().toStdString();
            EXPECT_EQ(station.resumePoint(), sending.seq());
        }
        EXPECT_TRUE(said.join('\n').contains("made version 4")) << said.join('\n').toStdString();
        ExpectServer(journal::kServerSchemaVersion, true, 4500 + sending.seq());
        std::map<QString, qlonglong> held = Held();
        for (const Chain& chain : chains) {
            EXPECT_EQ(held[chain.installation()], chain.seq());
        }
        EXPECT_FALSE(Value("SELECT to_regclass('entry_versions_unpartitioned') IS NOT NULL OR "
                           "to_regclass('entry_versions_copied') IS NOT NULL")
                         .toBool());
        // Each version in the partition of its month, none in the default.
        EXPECT_EQ(Value("SELECT COUNT(DISTINCT tableoid) FROM entry_versions").toInt(), 10);
        EXPECT_EQ(Value("SELECT COUNT(*) FROM entry_versions_default").toInt(), 0);
        {
            QSqlDatabase db = postgres->Connect(database, "partition-verify");
            const journal::ChainCheck check = journal::VerifyServer(db);
            EXPECT_TRUE(check.fits) << check.Text().toStdString();
            EXPECT_EQ(check.versions, 4500 + sending.seq());
        }
        QSqlDatabase::removeDatabase("partition-verify");

        said.clear();
        QString error;
        ASSERT_TRUE(RunSetup({}, said, error)) << error.toStdString();
        EXPECT_EQ(said.join('\n'), QString("the server's journal is up to date (version %1); "
                                            "nothing changed")
                                        .arg(journal::kServerSchemaVersion));
    }
}

// A station's clock far off: its versions land in the default partition,
// are read back as any other, and the month they fall in is not made
// while the default holds them.
TEST_F(PartitionTest, AVersionStartedYearsAwayIsKeptInTheDefaultPartitionAndReadBack) {
    database = server.database;
    const QString station = postgres->NewLogin("station", "IN ROLE haldra_station");
    const QString reader = postgres->NewLogin("reader", "IN ROLE haldra_reader");
    journal::ServerAddress stationAddress = server;
    stationAddress.user = station;
    Chain chain(NewInstallation());
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
    const auto monthOf = [](std::int64_t ms) {
        return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString("'entry_versions_'yyyy_MM");
    };
    const struct {
        const char* what;
        std::int64_t startedUtcMs;
        bool inDefault;
    } cases[] = {
        {"years ahead", now + 14 * kYear, true},
        {"decades back", now - 30 * kYear, true},
        {"years back", now - 5 * kYear, true},
        {"now", now, false},
    };
    {
        journal::ServerJournal remote(stationAddress, "far-station", chain.installation());
        ASSERT_TRUE(remote.Open()) << remote.error().toStdString();
        // Each a row of its own, in progress then completed.
        for (const auto& c : cases) {
            ASSERT_TRUE(remote.Send({chain.Next(c.startedUtcMs), chain.Next(c.startedUtcMs)}, {}))
                << remote.error().toStdString();
        }
    }
    // The monthly job asked to go back to the month of the row five years
    // back: it makes the months from there on, but that one, whose rows
    // the default holds.
    const std::int64_t fiveYearsBack = cases[2].startedUtcMs;
    EXPECT_GT(Value(QString("SELECT entry_versions_add_months(%1)").arg(fiveYearsBack)).toInt(),
              50);
    EXPECT_FALSE(
        Value("SELECT to_regclass('" + monthOf(fiveYearsBack) + "') IS NOT NULL").toBool());
    EXPECT_TRUE(
        Value("SELECT to_regclass('" + monthOf(fiveYearsBack + 40 * 24 * kHour) + "') IS NOT NULL")
            .toBool());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Value(QString("SELECT string_agg(DISTINCT tableoid::regclass::text, ' ') FROM "
                                "entry_versions WHERE started_utc_ms = %1")
                            .arg(c.startedUtcMs))
                      .toString(),
                  c.inDefault ? QString("entry_versions_default") : monthOf(c.startedUtcMs));
        EXPECT_EQ(Value(QString("SELECT COUNT(*) FROM entries WHERE started_utc_ms = %1")
                            .arg(c.startedUtcMs),
                        reader)
                      .toInt(),
                  1);
    }
    EXPECT_EQ(Value("SELECT COUNT(*) FROM entry_versions", reader).toInt(), 8);
    {
        QSqlDatabase db = postgres->Connect(database, "far-verify");
        const journal::ChainCheck check = journal::VerifyServer(db);
        EXPECT_TRUE(check.fits) << check.Text().toStdString();
        EXPECT_EQ(check.versions, 8);
    }
    QSqlDatabase::removeDatabase("far-verify");
}

// A station of the first program version, which sent no hashes, inserts
// as every version did, ON CONFLICT DO NOTHING without naming a key: the
// partitioned table takes its version once, however often it is sent.
TEST_F(PartitionTest, AStationOfTheFirstProgramVersionStillAddsItsVersionsOnce) {
    database = server.database;
    const QString station = postgres->NewLogin("station", "IN ROLE haldra_station");
    const QString insert =
        "INSERT INTO entry_versions (id, kind, station, os_user, started_utc_ms, outcome, "
        "revision, change_seq, installation_id) VALUES ('first', 'timed exposure', 'bench-a', "
        "'operator', %1, 'completed', 1, 1, CAST('00000000-0000-0000-0000-000000000001' AS "
        "uuid)) ON CONFLICT DO NOTHING";
    const std::int64_t started = QDateTime::currentMSecsSinceEpoch();
    for (int sent = 0; sent < 2; ++sent) {
        Value(insert.arg(started), station);
    }
    EXPECT_EQ(Value("SELECT COUNT(*) FROM entry_versions").toInt(), 1);
    EXPECT_EQ(Value("SELECT written_by FROM entries WHERE id = 'first'").toString(), station);
}

// A month archived as the operations guide says: its partition detached,
// the rest of each chain still verifies from its first version left, the
// station goes on from where it was, and the month is not made again.
TEST_F(PartitionTest, AMonthDetachedLeavesTheRestWholeAndIsNotMadeAgain) {
    database = server.database;
    EXPECT_GT(Value(QString("SELECT entry_versions_add_months(%1)").arg(kNov2023)).toInt(), 30);
    Chain chain(NewInstallation());
    journal::ServerJournal remote(server, "archived-station", chain.installation());
    ASSERT_TRUE(remote.Open()) << remote.error().toStdString();
    std::vector<journal::Change> changes;
    for (int v = 0; v < 200; ++v) {
        changes.push_back(chain.Next());
    }
    ASSERT_TRUE(remote.Send(changes, {})) << remote.error().toStdString();
    const QVariant inNovember = Value("SELECT COUNT(*) FROM entry_versions_2023_11");
    ASSERT_GT(inNovember.toInt(), 0);
    // No installation's newest version is in the month.
    EXPECT_FALSE(Value("SELECT p.installation_id FROM entry_versions_2023_11 p WHERE "
                       "p.change_seq = (SELECT MAX(change_seq) FROM entry_versions v WHERE "
                       "v.installation_id = p.installation_id)")
                     .isValid());
    Value(
        "SET lock_timeout = '800ms'; ALTER TABLE entry_versions DETACH PARTITION "
        "entry_versions_2023_11");

    EXPECT_EQ(Value("SELECT COUNT(*) FROM entry_versions").toInt(), 200 - inNovember.toInt());
    EXPECT_EQ(remote.ResumePoint(), 200);
    {
        QSqlDatabase db = postgres->Connect(database, "archived-verify");
        const journal::ChainCheck check = journal::VerifyServer(db);
        EXPECT_TRUE(check.fits) << check.Text().toStdString();
    }
    QSqlDatabase::removeDatabase("archived-verify");
    EXPECT_EQ(Value(QString("SELECT entry_versions_add_months(%1)").arg(kNov2023)).toInt(), 0);
    EXPECT_FALSE(Value("SELECT relispartition FROM pg_class WHERE relname = "
                       "'entry_versions_2023_11'")
                     .toBool());
}

// A reader holds entry_versions in a long transaction: the switch gives up
// waiting within a second and is tried again, the station's versions going
// in meanwhile. Held for a few seconds, the setup gets through; held for
// good, it stops after its tries with the server as it was, and the next
// run goes on from where it got to.
TEST_F(PartitionTest, TheSwitchWaitsForAReaderByTryingAgainAndStopsCleanlyWhenNeverLetGo) {
    const struct {
        const char* what;
        int lockTries;
        bool releasedEarly;
    } cases[] = {
        {"held a few seconds", 10, true},
        {"held for good", 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        chains.clear();
        SetUpEarlier(3);
        if (HasFatalFailure()) {
            return;
        }
        QSqlDatabase reader = postgres->Connect(database, "holding-reader");
        QSqlQuery hold(reader);
        ASSERT_TRUE(reader.transaction());
        ASSERT_TRUE(hold.exec("SELECT COUNT(*) FROM entry_versions"));
        QStringList said;
        QString error;
        bool done = false;
        std::thread setup([&] {
            done = RunSetup({journal::kServerSchemaVersion, c.lockTries}, said, error);
        });
        // Once the switch waits for its lock, a station's version goes in
        // all the same, as soon as the switch gives up waiting (and the
        // setup tries it again after a second).
        {
            QSqlDatabase db = postgres->Connect(database, "watching");
            QSqlQuery waiting(db);
            for (int i = 0; i < 2400; ++i) {
                ASSERT_TRUE(waiting.exec("SELECT EXISTS (SELECT 1 FROM pg_locks WHERE NOT granted "
                                         "AND relation = 'entry_versions'::regclass AND mode = "
                                         "'AccessExclusiveLock')") &&
                            waiting.next());
                if (waiting.value(0).toBool()) {
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        QSqlDatabase::removeDatabase("watching");
        {
            journal::ServerJournal station(address, "between-tries", chains[0].installation());
            ASSERT_TRUE(station.Open()) << station.error().toStdString();
            EXPECT_TRUE(station.Send({chains[0].Next()}, {})) << station.error().toStdString();
        }
        if (c.releasedEarly) {
            hold.finish();
            ASSERT_TRUE(reader.commit());
        }
        setup.join();
        if (!c.releasedEarly) {
            hold.finish();
            ASSERT_TRUE(reader.commit());
        }
        hold = QSqlQuery();
        reader = QSqlDatabase();
        QSqlDatabase::removeDatabase("holding-reader");
        EXPECT_EQ(done, c.releasedEarly) << error.toStdString();
        if (c.releasedEarly) {
            EXPECT_TRUE(said.join('\n').contains("statements were tried again"))
                << said.join('\n').toStdString();
        } else {
            EXPECT_TRUE(error.contains(
                QString("lock timeout (tried %1 times): switching entry_versions to the "
                        "partitioned table (nothing was switched")
                    .arg(c.lockTries)))
                << error.toStdString();
            ExpectServer(3, false, 4501);
            said.clear();
            ASSERT_TRUE(RunSetup({}, said, error)) << error.toStdString();
        }
        ExpectServer(journal::kServerSchemaVersion, true, 4501);
    }
}

}  // namespace
}  // namespace haldra::testing
