// The plant's journal read back from a server of a million rows (a year of
// a line of eight stations), as the Journal window reads it. A throw-away
// server is started and filled for the run (about a minute), set up as its
// owner's setup command does, the rows put in by one INSERT … SELECT.
//   - BM_ServerFirstPage: a page of 200 rows read on a reader's connection,
//     newest first, for the window's filters; BM_ServerFirstPagePlannerAlone
//     the search texts' pages with the server's planner choosing alone;
//   - BM_ServerChosen: the Journal window, its server chosen: choose_ms is
//     what the choice takes on the window's thread, max_gap_ms the longest
//     wait of a 10 ms timer on it until the first page is shown
//     (first_page_ms after the choice) and the totals (totals_ms);
//     held_mb what the process grew by meanwhile.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRadioButton>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "bench/run_events.h"
#include "journal/journal_query.h"
#include "journal/journal_window.h"
#include "journal/server_address.h"
#include "journal/server_setup.h"

namespace haldra::journal {
namespace {

constexpr int kRows = 1'000'000;
constexpr int kPageRows = 200;

std::string FirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

bool Cluster(const char* command, const std::string& dir) {
    const std::string line =
        std::string(HALDRA_POSTGRES_CLUSTER_SCRIPT) + " " + command + " '" + dir + "'";
    return std::system(line.c_str()) == 0;
}

// The process's resident memory, in megabytes.
double ResidentMb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stod(line.substr(6)) / 1024.0;
        }
    }
    return 0;
}

// The server for the whole run: started, set up and filled once; stopped
// as the program ends.
class MillionRowServer {
  public:
    static const MillionRowServer& Get() {
        static MillionRowServer server;
        return server;
    }
    ~MillionRowServer() {
        if (started_) {
            Cluster("stop", dir_);
        }
    }
    const std::optional<ServerAddress>& address() const { return address_; }
    const QString& error() const { return error_; }

  private:
    MillionRowServer() : dir_((folder_.path() + "/server").toStdString()) {
        started_ = Cluster("start", dir_);
        if (!started_) {
            error_ = "the throw-away PostgreSQL server did not start";
            return;
        }
        ::setenv("PGPASSFILE", (FirstLine(dir_ + "/home") + "/pgpass").c_str(), 1);
        address_ = ParseServerAddress(QString::fromStdString(FirstLine(dir_ + "/url")), error_);
        if (!address_) {
            return;
        }
        {
            QSqlDatabase db = AddServerConnection(*address_, "bench-owner");
            QStringList said;
            if (!db.open()) {
                error_ = db.lastError().text();
            } else if (SetUpServer(db, said, error_)) {
                Fill(db);
            }
        }
        QSqlDatabase::removeDatabase("bench-owner");
        if (!error_.isEmpty()) {
            address_.reset();
        }
    }

    // A year of a line: a row every 31.5 s, eight stations, most rows
    // timed exposures, a fifth the steps of runs of 300 profiles, now and
    // then a stop, a fault or a lamp event, ids random UUIDs as stations write.
    void Fill(QSqlDatabase& db) {
        QSqlQuery fill(db);
        const bool done =
            fill.exec(QString("INSERT INTO entries (id, kind, station, os_user, process_id, port, "
                              "started_utc_ms, ended_utc_ms, outcome, set_tenths, intensity_mode, "
                              "setpoint, measured_ms, dose, run_id, step, cycle, profile_id, "
                              "file_name, detail, utc_offset_min) "
                              "SELECT gen_random_uuid()::text, k.kind, 'station-' || (i % 8), "
                              "'operator', 4000 + i % 8, '/dev/ttyUSB0', "
                              "1767225600000 + i * 31500, "
                              "CASE WHEN k.kind IN ('lamp on', 'fault') THEN NULL ELSE "
                              "1767225600000 + i * 31500 + 10000 END, "
                              "CASE WHEN k.kind IN ('lamp on', 'fault') THEN '' WHEN i % 17 = 0 "
                              "THEN 'stopped' ELSE 'completed' END, 100, 'irradiance', 1.5, "
                              "10000, 15.0, "
                              "CASE WHEN k.kind = 'step exposure' THEN 'run-' || (i / 10) END, "
                              "CASE WHEN k.kind = 'step exposure' THEN i % 10 + 1 END, 1, "
                              "CASE WHEN k.kind = 'step exposure' THEN 'profile-' || (i % 300) "
                              "ELSE '' END, "
                              "CASE WHEN k.kind = 'step exposure' THEN 'profile-' || (i % 300) || "
                              "'.txt' ELSE '' END, "
                              "CASE WHEN k.kind = 'fault' THEN 'unit fault: lamp out' ELSE '' END, "
                              "60 FROM generate_series(1::bigint, %1) AS i, LATERAL (SELECT CASE "
                              "WHEN i % 10 < 6 THEN 'timed exposure' WHEN i % 10 < 8 THEN "
                              "'step exposure' WHEN i % 10 = 8 THEN 'shutter' WHEN i % 100 = 9 "
                              "THEN 'fault' ELSE 'lamp on' END AS kind) AS k")
                          .arg(kRows)) &&
            fill.exec("ANALYZE entries");
        if (!done) {
            error_ = fill.lastError().text();
        }
    }

    QTemporaryDir folder_;
    std::string dir_;
    bool started_ = false;
    std::optional<ServerAddress> address_;
    QString error_;
};

Filter FilterOf(benchmark::State& state) {
    Filter filter;
    switch (state.range(0)) {
        case 1:
            filter.kind = Kind::Step;
            state.SetLabel("a kind");
            break;
        case 2:
            SetDays(filter, QDate(2026, 6, 1), QDate(2026, 6, 30));
            state.SetLabel("a month");
            break;
        case 3:
            filter.outcome = Outcome::Stopped;
            state.SetLabel("an outcome");
            break;
        case 4:
            filter.text = "profile-46.txt";
            state.SetLabel("a file name");
            break;
        case 5:
            filter.text = "no such text";
            state.SetLabel("a text in no row");
            break;
        case 6:
            filter.text = "profile-4";
            state.SetLabel("a text in 7,300 rows");
            break;
        default:
            state.SetLabel("no filter");
    }
    return filter;
}

// The page read as the window reads it: its plan chosen (for a text, the
// rows holding it counted up to the cut) and the page; or, for comparison,
// with the server's planner left to choose alone.
void FirstPage(benchmark::State& state, bool chosen) {
    const MillionRowServer& server = MillionRowServer::Get();
    if (!server.address()) {
        state.SkipWithError(qPrintable(server.error()));
        return;
    }
    const Filter filter = FilterOf(state);
    ReadOnlyJournal journal(JournalSource{QString(), server.address()});
    if (!journal.Open()) {
        state.SkipWithError(qPrintable(journal.error()));
        return;
    }
    int rows = 0;
    for (auto _ : state) {
        QString error;
        const Plan plan =
            chosen ? PlanFor(journal.database(), filter) : Plan{Dialect::Server, TextLookup::Scan};
        const std::optional<Page> page =
            ReadPage(journal.database(), filter, Order::NewestFirst, {}, kPageRows, plan, error);
        if (!page) {
            state.SkipWithError(qPrintable(error));
            break;
        }
        rows = static_cast<int>(page->rows.size());
        state.counters["from_text_index"] = plan.text == TextLookup::Index ? 1 : 0;
    }
    state.counters["rows_read"] = rows;
}

void BM_ServerFirstPage(benchmark::State& state) {
    FirstPage(state, true);
}
BENCHMARK(BM_ServerFirstPage)->DenseRange(0, 6)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ServerFirstPagePlannerAlone(benchmark::State& state) {
    FirstPage(state, false);
}
BENCHMARK(BM_ServerFirstPagePlannerAlone)
    ->DenseRange(4, 6)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ServerChosen(benchmark::State& state) {
    const MillionRowServer& server = MillionRowServer::Get();
    if (!server.address()) {
        state.SkipWithError(qPrintable(server.error()));
        return;
    }
    QTemporaryDir station;
    // The station's own journal is not there: its reads end at once.
    JournalWindow window(station.path() + "/journal.sqlite", server.address());
    window.show();
    int shown = 0;
    int counted = 0;
    QObject::connect(&window, &JournalWindow::rowsShown, [&] { ++shown; });
    QObject::connect(&window, &JournalWindow::totalsShown, [&] { ++counted; });
    bench::RunEventsUntil([&] { return shown == 1 && counted == 1; });
    const QList<QRadioButton*> sources = window.findChildren<QRadioButton*>();
    double chooseMs = 0;
    double maxGapMs = 0;
    double firstPageMs = 0;
    double totalsMs = 0;
    double heldMb = 0;
    for (auto _ : state) {
        const int shownBefore = shown;
        const int countedBefore = counted;
        QTimer poll;
        poll.setInterval(10);
        QElapsedTimer sinceTick;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            maxGapMs = std::max(maxGapMs, static_cast<double>(sinceTick.nsecsElapsed()) / 1e6);
            sinceTick.restart();
        });
        const double before = ResidentMb();
        QElapsedTimer chosen;
        chosen.start();
        sinceTick.start();
        poll.start();
        sources[1]->setChecked(true);
        chooseMs = std::max(chooseMs, static_cast<double>(chosen.nsecsElapsed()) / 1e6);
        bench::RunEventsUntil([&] { return shown > shownBefore; });
        firstPageMs += static_cast<double>(chosen.nsecsElapsed()) / 1e6;
        heldMb = std::max(heldMb, ResidentMb() - before);
        bench::RunEventsUntil([&] { return counted > countedBefore; });
        totalsMs += static_cast<double>(chosen.nsecsElapsed()) / 1e6;
        poll.stop();
        state.PauseTiming();
        sources[0]->setChecked(true);
        bench::RunEventsUntil(
            [&] { return shown > shownBefore + 1 && counted > countedBefore + 1; });
        state.ResumeTiming();
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["choose_ms"] = chooseMs;
    state.counters["max_gap_ms"] = maxGapMs;
    state.counters["first_page_ms"] = firstPageMs / iterations;
    state.counters["totals_ms"] = totalsMs / iterations;
    state.counters["held_mb"] = heldMb;
}
BENCHMARK(BM_ServerChosen)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace haldra::journal
