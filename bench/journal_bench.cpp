// The journal's costs: rows written a second through the store as the
// panel writes them (a transaction each, WAL, synchronous FULL), and on a
// journal of a million rows (a year of a busy station) what the Journal
// window waits for: its first page of rows under each filter, and the
// totals of a filter. The million-row file is made once in the build
// folder and reused; delete it to make it anew. Offscreen unless
// QT_QPA_PLATFORM says otherwise.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlQueryModel>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>

#include "journal/entry_sql.h"
#include "journal/journal_query.h"
#include "journal/journal_store.h"
#include "journal/journal_window.h"
#include "journal/journal_writer.h"
#include "journal/recorder.h"
#include "journal/schema.h"

namespace {

using namespace haldra::journal;

constexpr int kRows = 1'000'000;
constexpr std::int64_t kYearStartMs = 1'767'225'600'000;  // 2026-01-01T00:00:00Z
constexpr std::int64_t kYearMs = 365LL * 24 * 3600 * 1000;
constexpr std::int64_t kMarchMs = 1'772'323'200'000;  // 2026-03-01T00:00:00Z
constexpr std::int64_t kAprilMs = 1'775'001'600'000;  // 2026-04-01T00:00:00Z
constexpr int kProfiles = 40;
constexpr int kRowsShown = 40;  // what a 620-pixel-high window shows

QString ProfileId(int n) {
    return QString("bench-profile-%1").arg(n);
}

// The i-th row of the year: a fifth shutter, three tenths timed, three
// tenths steps of runs, a twentieth runs and the rest events.
Entry BenchEntry(int i, std::mt19937& random) {
    static const Kind kinds[20] = {
        Kind::Shutter, Kind::Shutter, Kind::Shutter, Kind::Shutter, Kind::Timed,
        Kind::Timed,   Kind::Timed,   Kind::Timed,   Kind::Timed,   Kind::Timed,
        Kind::Step,    Kind::Step,    Kind::Step,    Kind::Step,    Kind::Step,
        Kind::Step,    Kind::Run,     Kind::LampOn,  Kind::Connect, Kind::Fault,
    };
    Entry e;
    e.id = QString("row-%1").arg(i).toStdString();
    e.kind = kinds[i % 20];
    e.station = {"station-" + std::to_string(i % 3 + 1), "operator", 4000 + i % 7, ""};
    e.unit = {"/dev/ttyUSB0", "B2.1 / IO1.4", "standard", 812, "", ""};
    e.startedUtcMs = kYearStartMs + static_cast<std::int64_t>(i) * (kYearMs / kRows);
    if (!HasOutcome(e.kind)) {
        e.detail = e.kind == Kind::Fault ? "exposure fault" : "";
        e.statusWord = e.kind == Kind::Fault ? 129 : 2;
        return e;
    }
    const int roll = static_cast<int>(random() % 200);
    e.outcome = roll == 0 ? Outcome::UnitFault : roll < 5 ? Outcome::Stopped : Outcome::Completed;
    e.statusWord = e.outcome == Outcome::UnitFault ? std::optional<std::int32_t>(129) : std::nullopt;
    e.endedUtcMs = e.startedUtcMs + 12'000;
    if (e.kind == Kind::Run || e.kind == Kind::Step) {
        const int profile = static_cast<int>(random() % kProfiles);
        e.profileId = ProfileId(profile).toStdString();
        e.fileName = "cure-" + std::to_string(profile) + ".txt";
        e.runId = e.kind == Kind::Step ? "run-" + std::to_string(i / 20) : "";
    }
    if (e.kind == Kind::Run) {
        e.cyclesPlanned = 3;
        e.cyclesCompleted = 3;
        return e;
    }
    e.setTenths = e.kind == Kind::Shutter ? std::nullopt : std::optional<std::int32_t>(120);
    e.intensityMode = i % 2 == 0 ? IntensityMode::Irradiance : IntensityMode::Power;
    e.setpoint = e.intensityMode == IntensityMode::Irradiance ? 0.5 : 1.5;
    e.measuredMs = 11'900 + static_cast<std::int64_t>(random() % 200);
    e.dose = *e.setpoint * 12.0;
    return e;
}

// The million-row journal, made on first use into a file beside the
// benchmark; empty when it could not be made.
QString MillionRowJournal() {
    const QString path = QDir(HALDRA_BENCH_DIR).filePath("journal-1m.sqlite");
    {
        ReadOnlyJournal existing(path);
        if (existing.Open()) {
            QSqlQuery count(existing.database());
            if (count.exec("SELECT COUNT(*) FROM entries") && count.next() &&
                count.value(0).toInt() == kRows) {
                return path;
            }
        }
    }
    std::fprintf(stderr, "Making a journal of %d rows in %s...\n", kRows, qPrintable(path));
    const QString making = path + ".making";
    for (const QString& file : {path, making}) {
        for (const char* suffix : {"", "-wal", "-shm"}) {
            QFile::remove(file + suffix);
        }
    }
    {
        JournalStore store(making, "journal-bench-fill");
        if (store.Open() != JournalStore::OpenResult::Opened) {
            std::fprintf(stderr, "%s\n", qPrintable(store.error()));
            return {};
        }
        QSqlDatabase& db = store.database();
        for (int n = 0; n < kProfiles; ++n) {
            store.Write(StoredProfile{ProfileId(n).toStdString(),
                                      "mode irradiance, cycles 3\nstep 1: exposure 12.0 s, "
                                      "bench profile " +
                                          std::to_string(n) + "\n"});
        }
        db.transaction();
        QSqlQuery insert(db);
        QStringList marks;
        marks.fill("?", static_cast<int>(EntryColumns().size()));
        insert.prepare("INSERT INTO entries (" + EntryColumns().join(", ") + ") VALUES (" +
                       marks.join(", ") + ")");
        std::mt19937 random(7);
        for (int i = 0; i < kRows; ++i) {
            const QVariantList values = EntryValues(BenchEntry(i, random));
            for (int v = 0; v < values.size(); ++v) {
                insert.bindValue(v, values[v]);
            }
            if (!insert.exec()) {
                std::fprintf(stderr, "%s\n", qPrintable(insert.lastError().text()));
                return {};
            }
        }
        db.commit();
        QSqlQuery(db).exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    return QFile::rename(making, path) ? path : QString();
}

// The filters the window is used with, by argument.
struct NamedFilter {
    const char* name;
    Filter filter;
};
const std::vector<NamedFilter>& Filters() {
    static const std::vector<NamedFilter> filters = {
        {"none", {}},
        {"kind", {.kind = Kind::Timed}},
        {"month", {.fromUtcMs = kMarchMs, .untilUtcMs = kAprilMs}},
        {"kind+month", {.fromUtcMs = kMarchMs, .untilUtcMs = kAprilMs, .kind = Kind::Timed}},
        {"outcome", {.outcome = Outcome::UnitFault}},
        {"text", {.text = "cure-17"}},
        {"text matching nothing", {.text = "no such text"}},
    };
    return filters;
}

// The filter the argument names, named in the report.
const Filter& FilterOf(benchmark::State& state) {
    const NamedFilter& named = Filters()[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(named.name);
    return named.filter;
}

// The million-row journal opened as the window opens it; nothing, with
// the benchmark skipped, when it cannot be.
std::unique_ptr<ReadOnlyJournal> OpenMillionRows(benchmark::State& state) {
    auto journal = std::make_unique<ReadOnlyJournal>(MillionRowJournal());
    if (!journal->Open()) {
        state.SkipWithError(qPrintable(journal->error()));
        return nullptr;
    }
    return journal;
}

// The query's plan sorts the rows itself instead of reading them in order.
bool PlanSorts(QSqlDatabase& db, const Filter& filter) {
    BoundSql select = SelectOf(filter, Order::NewestFirst);
    select.sql.prepend("EXPLAIN QUERY PLAN ");
    QSqlQuery plan(db);
    Exec(plan, select);
    while (plan.next()) {
        if (plan.value(3).toString().contains("TEMP B-TREE")) {
            return true;
        }
    }
    return false;
}

void BM_WriteRow(benchmark::State& state) {
    QTemporaryDir folder;
    JournalStore store(folder.filePath("journal.sqlite"), "journal-bench-write");
    if (store.Open() != JournalStore::OpenResult::Opened) {
        state.SkipWithError(qPrintable(store.error()));
        return;
    }
    std::mt19937 random(3);
    int i = 0;
    for (auto _ : state) {
        if (!store.Write(BenchEntry(i++, random))) {
            state.SkipWithError(qPrintable(store.error()));
            break;
        }
    }
    state.SetItemsProcessed(i);
}
BENCHMARK(BM_WriteRow)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the journal adds to each status poll of a quiet panel: the recorder
// looks at a word that changed nothing, and the status line's once-a-second
// look at the writer (counted here at every poll, more than it happens).
// The writer's thread sleeps while nothing is queued. core_pct is the share
// of one core at the panel's two polls a second.
void BM_PollRecorded(benchmark::State& state) {
    QTemporaryDir folder;
    haldra::ManualClock clock;
    JournalWriter writer(folder.filePath("journal.sqlite"), clock);
    Recorder recorder(clock, ThisStation());
    recorder.SetSink(&writer);
    constexpr int kQuietWord = 2 | 16 | 64;  // lamp on and warm, calibrated
    recorder.StatusSeen(kQuietWord);
    writer.Flush(std::chrono::seconds(10));
    for (auto _ : state) {
        recorder.StatusSeen(kQuietWord);
        benchmark::DoNotOptimize(writer.health());
    }
    // Seconds a poll times two polls a second, in percent.
    state.counters["core_pct"] =
        benchmark::Counter(static_cast<double>(state.iterations()) / 200.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PollRecorded);

// The window's first page: the query run and the rows in view read and
// formatted, as the table draws them.
void BM_FirstPage(benchmark::State& state) {
    const Filter& filter = FilterOf(state);
    const auto journal = OpenMillionRows(state);
    if (!journal) {
        return;
    }
    if (PlanSorts(journal->database(), filter)) {
        state.SkipWithError("the rows are sorted, not read in index order");
        return;
    }
    int rows = 0;
    for (auto _ : state) {
        QSqlQueryModel model;
        QSqlQuery query(journal->database());
        Exec(query, SelectOf(filter, Order::NewestFirst));
        model.setQuery(std::move(query));
        rows = std::min(model.rowCount(), kRowsShown);
        for (int row = 0; row < rows; ++row) {
            const Entry entry = EntryFromRecord(model.record(row));
            for (const int column : WindowColumns()) {
                benchmark::DoNotOptimize(WindowText(column, entry));
            }
        }
    }
    state.counters["rows_shown"] = rows;
}
BENCHMARK(BM_FirstPage)->DenseRange(0, 6)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole window opened on the journal: controls, the first page and a
// paint of it; its totals come later, on their own thread.
void BM_WindowOpen(benchmark::State& state) {
    const QString path = MillionRowJournal();
    for (auto _ : state) {
        auto window = std::make_unique<JournalWindow>(path);
        window->show();
        benchmark::DoNotOptimize(window->grab());
        state.PauseTiming();
        bool counted = false;
        QObject::connect(window.get(), &JournalWindow::totalsShown, [&] { counted = true; });
        // The benchmark, not the window, waits for the totals before closing.
        while (!counted) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        window.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_WindowOpen)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Totals(benchmark::State& state) {
    const Filter& filter = FilterOf(state);
    const auto journal = OpenMillionRows(state);
    if (!journal) {
        return;
    }
    Totals totals;
    for (auto _ : state) {
        QString error;
        totals = ReadTotals(journal->database(), filter, &error);
        if (!error.isEmpty()) {
            state.SkipWithError(qPrintable(error));
            break;
        }
    }
    state.counters["exposures"] = static_cast<double>(totals.exposures);
}
BENCHMARK(BM_Totals)->DenseRange(0, 6)->Unit(benchmark::kMillisecond)->UseRealTime();

// A month of rows (about 83 000) exported as the window and the tool do.
void BM_ExportMonth(benchmark::State& state) {
    const auto format = static_cast<ExportFormat>(state.range(0));
    state.SetLabel(format == ExportFormat::Csv ? "csv" : "json lines");
    const auto journal = OpenMillionRows(state);
    if (!journal) {
        return;
    }
    const Filter month{.fromUtcMs = kMarchMs, .untilUtcMs = kAprilMs};
    QSqlQuery count(journal->database());
    count.prepare("SELECT COUNT(*) FROM entries WHERE started_utc_ms >= ? AND started_utc_ms < ?");
    count.addBindValue(static_cast<qlonglong>(kMarchMs));
    count.addBindValue(static_cast<qlonglong>(kAprilMs));
    count.exec();
    count.next();
    const qint64 rows = count.value(0).toLongLong();
    for (auto _ : state) {
        QFile sink("/dev/null");
        sink.open(QIODevice::WriteOnly);
        QString error;
        if (!ExportRows(journal->database(), month, Order::OldestFirst, format, sink, error)) {
            state.SkipWithError(qPrintable(error));
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_ExportMonth)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
