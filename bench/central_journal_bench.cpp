// A curing line on one journal server: eight stations, each a writer and a
// sender as the panel keeps them, each putting a row at every status poll
// of a profile run at 40 polls a second (far more than a run writes: a
// step writes when it begins and ends). A throw-away server is started for
// the run. The benchmark reports:
//   - rows a second the server takes: steady (the line's 320 rows a second)
//     and draining a backlog after the server was away;
//   - the delay from the row's commit in the station's file to the
//     server's commit (p50, p99), and from the poll to the server's;
//   - the time a poll spends handing its row over (the only journal work on
//     the exchange's thread), with the server up, slow (its table locked
//     by another session) and away (stopped), p50/p99/max in microseconds.
// A second case moves a server of setup version 3 holding a million
// versions to the monthly partitions of version 4 while a station inserts
// and a reader asks for its resume point every 20 ms; it reports how long
// the setup took and the longest either waited (the longest lock the move
// held on them), with their p99.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "journal/journal_sender.h"
#include "journal/journal_writer.h"
#include "journal/server_address.h"
#include "journal/server_setup.h"

namespace haldra::journal {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kStations = 8;
constexpr auto kPollInterval = 25ms;  // 40 polls a second

bool Cluster(const char* command, const std::string& dir) {
    const std::string line =
        std::string(HALDRA_POSTGRES_CLUSTER_SCRIPT) + " " + command + " '" + dir + "'";
    return std::system(line.c_str()) == 0;
}

std::string FirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// One station: its file, writer and sender, and a poll thread that puts a
// row every 25 ms and times each hand-over.
class Station {
  public:
    Station(int number, const QString& folder, const ServerAddress& server)
        : name_("station-" + std::to_string(number)),
          sender_(folder + "/" + QString::fromStdString(name_) + ".sqlite", server, clock_,
                  {1s, 1s}),
          writer_(folder + "/" + QString::fromStdString(name_) + ".sqlite", clock_) {
        writer_.SetWrittenListener([this] { sender_.Nudge(); });
    }
    ~Station() { Stop(); }

    void Start() {
        thread_ = std::thread([this] { Poll(); });
    }
    void Stop() {
        running_ = false;
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    // Hand-over times of the polls since the last call, in microseconds.
    std::vector<double> TakeHandOvers() {
        std::lock_guard lock(mutex_);
        return std::exchange(handOvers_, {});
    }
    std::int64_t put() const { return put_; }
    std::int64_t written() const { return static_cast<std::int64_t>(writer_.health().written); }
    std::int64_t sent() const { return static_cast<std::int64_t>(sender_.health().sent); }
    bool Drained(std::chrono::milliseconds limit) {
        return writer_.Flush(limit) && sender_.WaitUntilSent(limit);
    }

  private:
    void Poll() {
        auto next = Clock::now();
        while (running_) {
            Entry entry;
            // A row of its own each poll: a row written again before it was
            // sent goes once, which would blur the count of rows sent.
            entry.id = name_ + "-" + std::to_string(put_);
            entry.kind = Kind::Step;
            entry.station = {name_, "operator", 1, "", ""};
            entry.startedUtcMs = 1'700'000'000'000 + put_;
            entry.outcome = Outcome::Completed;
            entry.setTenths = 20;
            entry.step = static_cast<int>(put_ % 10) + 1;
            const auto before = Clock::now();
            writer_.Put(entry);
            const auto took = std::chrono::duration<double, std::micro>(Clock::now() - before);
            {
                std::lock_guard lock(mutex_);
                handOvers_.push_back(took.count());
            }
            ++put_;
            next += kPollInterval;
            std::this_thread::sleep_until(next);
        }
    }

    const std::string name_;
    SystemClock clock_;
    JournalSender sender_;
    JournalWriter writer_;
    std::atomic<bool> running_{true};
    std::atomic<std::int64_t> put_{0};
    std::mutex mutex_;
    std::vector<double> handOvers_;
    std::thread thread_;
};

// The line's rows put, written and sent, read every 5 ms: the k-th row's
// delay is the time from k rows put (or written) to k rows sent.
class DelayWatch {
  public:
    explicit DelayWatch(std::vector<std::unique_ptr<Station>>& stations) : stations_(stations) {
        thread_ = std::thread([this] { Watch(); });
    }
    ~DelayWatch() {
        running_ = false;
        thread_.join();
    }
    // From the poll (fromPoll) or from the commit in the station's file.
    std::vector<double> DelaysMs(bool fromPoll) {
        std::lock_guard lock(mutex_);
        std::vector<double> delays;
        for (std::size_t s = 0; s < stations_.size(); ++s) {
            const auto count = [&](std::size_t k) {
                return fromPoll ? samples_[k].put[s] : samples_[k].written[s];
            };
            std::size_t sentAt = 0;
            for (std::size_t k = 0; k < samples_.size(); ++k) {
                const std::int64_t putCount = count(k);
                if (k > 0 && putCount == count(k - 1)) {
                    continue;  // a row put since the last sample, taken as put now
                }
                while (sentAt < samples_.size() && samples_[sentAt].sent[s] < putCount) {
                    ++sentAt;
                }
                if (sentAt < samples_.size()) {
                    delays.push_back(std::chrono::duration<double, std::milli>(samples_[sentAt].at -
                                                                               samples_[k].at)
                                         .count());
                }
            }
        }
        return delays;
    }

  private:
    struct Sample {
        Clock::time_point at;
        std::vector<std::int64_t> put, written, sent;
    };
    void Watch() {
        while (running_) {
            Sample sample{Clock::now(), {}, {}, {}};
            for (const auto& station : stations_) {
                sample.put.push_back(station->put());
                sample.written.push_back(station->written());
                sample.sent.push_back(station->sent());
            }
            {
                std::lock_guard lock(mutex_);
                samples_.push_back(std::move(sample));
            }
            std::this_thread::sleep_for(5ms);
        }
    }

    std::vector<std::unique_ptr<Station>>& stations_;
    std::atomic<bool> running_{true};
    std::mutex mutex_;
    std::vector<Sample> samples_;
    std::thread thread_;
};

std::vector<double> HandOvers(std::vector<std::unique_ptr<Station>>& stations) {
    std::vector<double> all;
    for (const auto& station : stations) {
        const std::vector<double> some = station->TakeHandOvers();
        all.insert(all.end(), some.begin(), some.end());
    }
    return all;
}

std::int64_t Sent(std::vector<std::unique_ptr<Station>>& stations) {
    std::int64_t sent = 0;
    for (const auto& station : stations) {
        sent += station->sent();
    }
    return sent;
}

void ReportHandOvers(benchmark::State& state, const char* phase, std::vector<double> times) {
    const std::string name(phase);
    state.counters[name + "_handover_p50_us"] = Percentile(times, 0.5);
    state.counters[name + "_handover_p99_us"] = Percentile(times, 0.99);
    state.counters[name + "_handover_max_us"] = Percentile(times, 1.0);
}

void BM_EightStationLine(benchmark::State& state) {
    QTemporaryDir folder;
    const std::string cluster = (folder.path() + "/server").toStdString();
    if (!Cluster("start", cluster)) {
        state.SkipWithError("the throw-away PostgreSQL server did not start");
        return;
    }
    ::setenv("PGPASSFILE", (FirstLine(cluster + "/home") + "/pgpass").c_str(), 1);
    QString error;
    const auto server =
        ParseServerAddress(QString::fromStdString(FirstLine(cluster + "/url")), error);
    // The database's owner sets the journal up once; stations only add rows.
    {
        QSqlDatabase db = AddServerConnection(*server, "bench-owner");
        QStringList said;
        if (!db.open() || !SetUpServer(db, said, error)) {
            state.SkipWithError("the journal server could not be set up");
        }
    }
    QSqlDatabase::removeDatabase("bench-owner");
    for (auto _ : state) {
        std::vector<std::unique_ptr<Station>> stations;
        for (int n = 0; n < kStations; ++n) {
            stations.push_back(std::make_unique<Station>(n + 1, folder.path(), *server));
        }
        for (const auto& station : stations) {
            station->Start();
        }
        // Warmed up: every sender connected and the schema made.
        std::this_thread::sleep_for(2s);
        DelayWatch watch(stations);

        // Up: the line's steady rate, and the delay to the server.
        HandOvers(stations);
        const std::int64_t sentBefore = Sent(stations);
        const auto upFrom = Clock::now();
        std::this_thread::sleep_for(10s);
        const double upSeconds = std::chrono::duration<double>(Clock::now() - upFrom).count();
        state.counters["steady_rows_per_s"] =
            static_cast<double>(Sent(stations) - sentBefore) / upSeconds;
        ReportHandOvers(state, "up", HandOvers(stations));
        for (const bool fromPoll : {false, true}) {
            const std::vector<double> delays = watch.DelaysMs(fromPoll);
            const std::string from = fromPoll ? "poll" : "file";
            state.counters[from + "_to_server_p50_ms"] = Percentile(delays, 0.5);
            state.counters[from + "_to_server_p99_ms"] = Percentile(delays, 0.99);
        }

        // Slow: another session holds the table, so every insert waits.
        {
            QSqlDatabase db = AddServerConnection(*server, "locker");
            db.open();
            QSqlQuery lock(db);
            db.transaction();
            lock.exec("LOCK TABLE entries IN ACCESS EXCLUSIVE MODE");
            std::this_thread::sleep_for(5s);
            db.rollback();
        }
        QSqlDatabase::removeDatabase("locker");
        ReportHandOvers(state, "slow", HandOvers(stations));

        // Away: stopped; the rows wait in the files.
        Cluster("halt", cluster);
        std::this_thread::sleep_for(10s);
        ReportHandOvers(state, "away", HandOvers(stations));
        for (const auto& station : stations) {
            station->Stop();
        }
        // Back: the backlog drains as fast as the server takes it.
        const std::int64_t backlogFrom = Sent(stations);
        Cluster("resume", cluster);
        // Timed from the first row taken, not from the senders' next try.
        while (Sent(stations) == backlogFrom) {
            std::this_thread::sleep_for(5ms);
        }
        const auto drainFrom = Clock::now();
        for (const auto& station : stations) {
            station->Drained(120s);
        }
        const double drainSeconds = std::chrono::duration<double>(Clock::now() - drainFrom).count();
        state.counters["drain_rows_per_s"] =
            static_cast<double>(Sent(stations) - backlogFrom) / drainSeconds;
        state.counters["drain_s"] = drainSeconds;
    }
    Cluster("stop", cluster);
}
BENCHMARK(BM_EightStationLine)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// A connection of its own on a thread of its own, running one statement
// every 20 ms until stopped, each timed.
class Prober {
  public:
    Prober(const ServerAddress& server, QString name, QString statement)
        : thread_([this, server, name, statement] {
              {
                  QSqlDatabase db = AddServerConnection(server, name);
                  db.open();
                  QSqlQuery query(db);
                  std::int64_t n = 0;
                  while (running_) {
                      const auto from = Clock::now();
                      if (!query.exec(QString(statement).replace("$n", QString::number(++n)))) {
                          ++failures_;
                      }
                      const double ms =
                          std::chrono::duration<double, std::milli>(Clock::now() - from).count();
                      {
                          std::lock_guard lock(mutex_);
                          times_.push_back(ms);
                      }
                      std::this_thread::sleep_for(20ms);
                  }
              }
              QSqlDatabase::removeDatabase(name);
          }) {}
    ~Prober() { Stop(); }
    void Stop() {
        running_ = false;
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    std::vector<double> Take() {
        std::lock_guard lock(mutex_);
        return std::exchange(times_, {});
    }
    int failures() const { return failures_; }

  private:
    std::atomic<bool> running_{true};
    std::atomic<int> failures_{0};
    std::mutex mutex_;
    std::vector<double> times_;
    std::thread thread_;
};

void BM_PartitionAMillionVersions(benchmark::State& state) {
    QTemporaryDir folder;
    const std::string cluster = (folder.path() + "/server").toStdString();
    if (!Cluster("start", cluster)) {
        state.SkipWithError("the throw-away PostgreSQL server did not start");
        return;
    }
    ::setenv("PGPASSFILE", (FirstLine(cluster + "/home") + "/pgpass").c_str(), 1);
    QString error;
    const auto server =
        ParseServerAddress(QString::fromStdString(FirstLine(cluster + "/url")), error);
    // Version 3 and a million versions of eight installations over two
    // years, loaded without the trigger keeping entries (the move does not
    // touch entries).
    {
        QSqlDatabase db = AddServerConnection(*server, "bench-owner");
        QStringList said;
        QSqlQuery load(db);
        if (!db.open() || !SetUpServer(db, said, error, {3, 10}) ||
            !load.exec("ALTER TABLE entry_versions DISABLE TRIGGER entry_versions_apply") ||
            !load.exec(
                "INSERT INTO entry_versions (id, kind, station, os_user, started_utc_ms, "
                "outcome, revision, change_seq, installation_id, prev_hash, hash) SELECT "
                "'row-' || g, 'timed exposure', 'station-' || g % 8, 'operator', "
                "(extract(epoch FROM now() - interval '2 years') * 1000)::bigint + g::bigint * "
                "60000, 'completed', 1, g, ('00000000-0000-0000-0000-00000000000' || g % "
                "8)::uuid, md5(g::text) || md5(g::text), md5(g::text) || md5((g + 1)::text) "
                "FROM generate_series(1, 1000000) g") ||
            !load.exec("ALTER TABLE entry_versions ENABLE TRIGGER entry_versions_apply") ||
            !load.exec("ANALYZE entry_versions")) {
            error += load.lastError().text();
            state.SkipWithError(("the version 3 server could not be made and filled: " + error)
                                    .toStdString()
                                    .c_str());
        }
    }
    QSqlDatabase::removeDatabase("bench-owner");
    for (auto _ : state) {
        Prober station(*server, "bench-station",
                       "INSERT INTO entry_versions (id, kind, station, os_user, started_utc_ms, "
                       "outcome, revision, change_seq, installation_id) VALUES ('probe-$n', "
                       "'timed exposure', 'station-9', 'operator', (extract(epoch FROM now()) * "
                       "1000)::bigint, 'completed', 1, $n, "
                       "'00000000-0000-0000-0000-000000000009') ON CONFLICT DO NOTHING");
        Prober reader(*server, "bench-reader",
                      "SELECT station_resume_point('00000000-0000-0000-0000-000000000001')");
        std::this_thread::sleep_for(1s);
        station.Take();
        reader.Take();
        bool done = false;
        const auto from = Clock::now();
        {
            QSqlDatabase db = AddServerConnection(*server, "bench-setup");
            QStringList said;
            done = db.open() && SetUpServer(db, said, error);
        }
        QSqlDatabase::removeDatabase("bench-setup");
        state.counters["upgrade_s"] = std::chrono::duration<double>(Clock::now() - from).count();
        station.Stop();
        reader.Stop();
        if (!done || station.failures() > 0 || reader.failures() > 0) {
            state.SkipWithError(("the move failed: " + error).toStdString().c_str());
            break;
        }
        for (auto& [name, prober] : {std::pair{"insert", &station}, std::pair{"read", &reader}}) {
            const std::vector<double> times = prober->Take();
            state.counters[std::string(name) + "_p99_ms"] = Percentile(times, 0.99);
            state.counters[std::string(name) + "_max_ms"] = Percentile(times, 1.0);
            state.counters[std::string(name) + "s"] = static_cast<double>(times.size());
        }
    }
    Cluster("stop", cluster);
}
BENCHMARK(BM_PartitionAMillionVersions)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace haldra::journal

int main(int argc, char** argv) {
    // Qt's database drivers are plugins, loaded only with an application.
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
