// The journal's costs: rows written a second through the store as the
// panel writes them (a transaction each, WAL, synchronous FULL, the text
// index kept by its triggers), and on a journal of a million rows (a year
// of a busy station, with ids, run ids and profile ids as the program makes
// them) what the Journal window's readers take: its first page of rows
// under each filter (as the window reads it: the plan chosen, a page of
// 200 rows read, a screenful formatted), and the totals of a filter; the
// file's size a row and what its indexes take; and what the window's own
// thread does meanwhile. The million-row file is made once in the build
// folder and reused; delete it to make it anew. Offscreen unless
// QT_QPA_PLATFORM says otherwise.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>

#include "bench/run_events.h"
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

// What the window reads a time: as journal_window.cpp.
constexpr int kPageRows = 200;

// A random UUID as the program writes ids (QUuid::createUuid), from the
// benchmark's own seeded generator so that the file is the same each time.
std::string Uuid(std::mt19937& random) {
    std::uniform_int_distribution<unsigned> byte(0, 255);
    unsigned char b[16];
    for (unsigned char& c : b) {
        c = static_cast<unsigned char>(byte(random));
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // the variant
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return text;
}

std::string ProfileText(int n) {
    return "mode irradiance, cycles 3\nstep 1: exposure 12.0 s, dwell 4.0 s, 0.50 W/cm2\n"
           "step 2: exposure 8.0 s, dwell 2.0 s, 0.75 W/cm2\nbench profile " +
           std::to_string(n) + "\n";
}
// Profiles are named by the SHA-256 of their text, as the recorder names them.
std::string ProfileId(int n) {
    return QCryptographicHash::hash(QByteArray::fromStdString(ProfileText(n)),
                                    QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

// The i-th row of the year: a fifth shutter, three tenths timed, three
// tenths steps of runs, a twentieth runs and the rest events, each with
// what the program records of station, process and unit.
Entry BenchEntry(int i, std::mt19937& random) {
    static const Kind kinds[20] = {
        Kind::Shutter, Kind::Shutter, Kind::Shutter, Kind::Shutter, Kind::Timed,
        Kind::Timed,   Kind::Timed,   Kind::Timed,   Kind::Timed,   Kind::Timed,
        Kind::Step,    Kind::Step,    Kind::Step,    Kind::Step,    Kind::Step,
        Kind::Step,    Kind::Run,     Kind::LampOn,  Kind::Connect, Kind::Fault,
    };
    // The run the steps that follow a run row belong to.
    static std::string run;
    Entry e;
    e.id = Uuid(random);
    e.kind = kinds[i % 20];
    const int station = i % 3 + 1;
    e.station = {"station-" + std::to_string(station), "operator", 4000 + i % 7,
                 "2b7f3c1e-8e4b-4f0a-9a57-3c1e2b7d9f4" + std::to_string(station) + "/" +
                     std::to_string(184467 + i % 7), ""};
    e.unit = {"COM" + std::to_string(32 + station),
              "B2.3 / IO1.1",
              "H",
              812,
              "A50285B" + std::to_string(station),
              "line 3 lamp " + std::to_string(station)};
    e.startedUtcMs = kYearStartMs + static_cast<std::int64_t>(i) * (kYearMs / kRows);
    e.utcOffsetMinutes = 60;
    if (!HasOutcome(e.kind)) {
        e.detail = e.kind == Kind::Fault ? "exposure fault" : "";
        e.statusWord = e.kind == Kind::Fault ? 129 : 2;
        return e;
    }
    e.acceptedUtcMs = e.startedUtcMs - 40;
    const int roll = static_cast<int>(random() % 200);
    e.outcome = roll == 0 ? Outcome::UnitFault : roll < 5 ? Outcome::Stopped : Outcome::Completed;
    e.statusWord = e.outcome == Outcome::UnitFault ? std::optional<std::int32_t>(129) : std::nullopt;
    e.endedUtcMs = e.startedUtcMs + 12'000;
    if (e.kind == Kind::Run || e.kind == Kind::Step) {
        const int profile = static_cast<int>(random() % kProfiles);
        e.profileId = ProfileId(profile);
        e.fileName = "cure-" + std::to_string(profile) + ".txt";
        if (e.kind == Kind::Run) {
            run = e.id;
        } else {
            e.runId = run.empty() ? Uuid(random) : run;
            e.step = i % 20 - 9;
            e.cycle = 1;
        }
    }
    if (e.kind == Kind::Run) {
        e.cyclesPlanned = 3;
        e.cyclesCompleted = 3;
        e.detail = "2 steps";
        return e;
    }
    e.setTenths = e.kind == Kind::Shutter ? std::nullopt : std::optional<std::int32_t>(120);
    e.intensityMode = i % 2 == 0 ? IntensityMode::Irradiance : IntensityMode::Power;
    e.setpoint = e.intensityMode == IntensityMode::Irradiance ? 0.5 : 1.5;
    e.maxOutput = e.intensityMode == IntensityMode::Irradiance ? 20.0 : 30.0;
    e.lightGuideMm = 5.0;
    e.measuredMs = 11'900 + static_cast<std::int64_t>(random() % 200);
    e.dose = *e.setpoint * 12.0;
    e.intensityReading = *e.setpoint * 0.98;
    if (e.kind == Kind::Shutter && i % 40 == 0) {
        e.detail = "opened at the unit";
    }
    return e;
}

// The million-row journal, made on first use into a file beside the
// benchmark; empty when it could not be made.
QString MillionRowJournal() {
    const QString path = QDir(HALDRA_BENCH_DIR).filePath("journal-1m.sqlite");
    {
        // A file of an older benchmark (short ids, an older schema) is made anew.
        ReadOnlyJournal existing(path);
        if (existing.Open() && existing.textIndexed()) {
            QSqlQuery count(existing.database());
            if (count.exec("SELECT COUNT(*), MIN(LENGTH(id)) FROM entries") && count.next() &&
                count.value(0).toInt() == kRows && count.value(1).toInt() == 36) {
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
            store.Write(StoredProfile{ProfileId(n), ProfileText(n)});
        }
        // As the store writes rows (numbered in the order of writes, the text
        // index kept by its triggers), in one transaction.
        db.transaction();
        QSqlQuery insert(db);
        QStringList marks;
        marks.fill("?", static_cast<int>(EntryColumns().size()));
        insert.prepare("INSERT INTO entries (" + EntryColumns().join(", ") +
                       ", change_seq) VALUES (" + marks.join(", ") + ", ?)");
        std::mt19937 random(7);
        for (int i = 0; i < kRows; ++i) {
            const QVariantList values = EntryValues(BenchEntry(i, random));
            for (int v = 0; v < values.size(); ++v) {
                insert.bindValue(v, values[v]);
            }
            insert.bindValue(static_cast<int>(values.size()), i + 1);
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
        {"text of a profile", {.text = "bench profile 17"}},
        {"text in many rows", {.text = "cure"}},
        {"text of two characters", {.text = "qz"}},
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
bool PlanSorts(QSqlDatabase& db, const Filter& filter, const Plan& plan) {
    BoundSql select = PageOf(filter, Order::NewestFirst, {}, kPageRows + 1, plan);
    select.sql.prepend("EXPLAIN QUERY PLAN ");
    QSqlQuery query(db);
    Exec(query, select);
    while (query.next()) {
        if (query.value(3).toString().contains("TEMP B-TREE")) {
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

// The window's first page as its reader reads it: the plan for the filter
// chosen, a page of rows read, and the rows in view formatted, as the
// table draws them. A filter without a text reads an index in order; a
// text in few rows is found from the trigram table and its rows sorted.
void BM_FirstPage(benchmark::State& state) {
    const Filter& filter = FilterOf(state);
    const auto journal = OpenMillionRows(state);
    if (!journal) {
        return;
    }
    QSqlDatabase& db = journal->database();
    const Plan planned = PlanFor(db, filter);
    if (planned.text == TextLookup::Scan && PlanSorts(db, filter, planned)) {
        state.SkipWithError("the rows are sorted, not read in index order");
        return;
    }
    int rows = 0;
    for (auto _ : state) {
        const Plan plan = PlanFor(db, filter);
        QString error;
        const std::optional<Page> page =
            ReadPage(db, filter, Order::NewestFirst, {}, kPageRows, plan, error);
        if (!page) {
            state.SkipWithError(qPrintable(error));
            break;
        }
        rows = static_cast<int>(page->rows.size());
        for (int row = 0; row < std::min(rows, kRowsShown); ++row) {
            for (const int column : WindowColumns()) {
                benchmark::DoNotOptimize(
                    WindowText(column, page->rows[static_cast<std::size_t>(row)]));
            }
        }
    }
    state.counters["rows_read"] = rows;
    state.counters["from_text_index"] = planned.text == TextLookup::Index ? 1 : 0;
}
BENCHMARK(BM_FirstPage)->DenseRange(0, 9)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole window opened on the journal: what its own thread does
// (controls and a paint; no reading). first_page_ms: from the window's
// making to its first page shown, read on its reader's thread.
void BM_WindowOpen(benchmark::State& state) {
    const QString path = MillionRowJournal();
    double firstPageMs = 0;
    for (auto _ : state) {
        QElapsedTimer opened;
        opened.start();
        auto window = std::make_unique<JournalWindow>(path);
        window->show();
        benchmark::DoNotOptimize(window->grab());
        state.PauseTiming();
        bool shown = false;
        bool counted = false;
        QObject::connect(window.get(), &JournalWindow::rowsShown, [&] {
            shown = true;
            firstPageMs += static_cast<double>(opened.nsecsElapsed()) / 1e6;
        });
        QObject::connect(window.get(), &JournalWindow::totalsShown, [&] { counted = true; });
        haldra::bench::RunEventsUntil([&] { return shown && counted; });
        window.reset();
        state.ResumeTiming();
    }
    state.counters["first_page_ms"] = firstPageMs / static_cast<double>(state.iterations());
}
BENCHMARK(BM_WindowOpen)->Unit(benchmark::kMillisecond)->UseRealTime();

// The window's thread while a search is read and counted: a timer of
// 10 ms runs on it, as the panel's polls do; max_gap_ms is the longest it
// waited between two ticks, from Apply until the rows and the totals are
// shown (read_ms). A text of two characters has no trigram and is looked
// for in every row: its read takes long, the window's thread does not.
void BM_WindowThreadWhileSearching(benchmark::State& state) {
    static const char* const texts[] = {"no such text", "qz"};
    const char* text = texts[state.range(0)];
    state.SetLabel(std::string("search \"") + text + "\"");
    JournalWindow window(MillionRowJournal());
    window.show();
    int shown = 0;
    int counted = 0;
    QObject::connect(&window, &JournalWindow::rowsShown, [&] { ++shown; });
    QObject::connect(&window, &JournalWindow::totalsShown, [&] { ++counted; });
    haldra::bench::RunEventsUntil([&] { return shown == 1 && counted == 1; });
    QLineEdit* search = window.findChild<QLineEdit*>();
    double maxGapMs = 0;
    double readMs = 0;
    for (auto _ : state) {
        search->setText(search->text() == text ? QString(text) + " " : QString(text));
        QTimer poll;
        poll.setInterval(10);
        QElapsedTimer sinceTick;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            maxGapMs = std::max(maxGapMs, static_cast<double>(sinceTick.nsecsElapsed()) / 1e6);
            sinceTick.restart();
        });
        QElapsedTimer read;
        read.start();
        const int shownBefore = shown;
        const int countedBefore = counted;
        window.Apply();
        sinceTick.start();
        poll.start();
        haldra::bench::RunEventsUntil([&] { return shown > shownBefore && counted > countedBefore; });
        readMs += static_cast<double>(read.nsecsElapsed()) / 1e6;
    }
    state.counters["max_gap_ms"] = maxGapMs;
    state.counters["read_ms"] = readMs / static_cast<double>(state.iterations());
}
BENCHMARK(BM_WindowThreadWhileSearching)
    ->DenseRange(0, 1)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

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
BENCHMARK(BM_Totals)->DenseRange(0, 9)->Unit(benchmark::kMillisecond)->UseRealTime();

// The million-row file's size a row, and what its indexes take of it: the
// text index (the trigram table and the index of rows by profile, schema
// 6) and the rest. From SQLite's own account of its pages.
void BM_FileSize(benchmark::State& state) {
    const QString path = MillionRowJournal();
    const auto journal = OpenMillionRows(state);
    if (!journal) {
        return;
    }
    double textIndex = 0;
    double rows = 0;
    for (auto _ : state) {
        QSqlQuery pages(journal->database());
        if (!pages.exec("SELECT name, SUM(pgsize) FROM dbstat GROUP BY name")) {
            state.SkipWithError(qPrintable(pages.lastError().text()));
            break;
        }
        textIndex = 0;
        rows = 0;
        while (pages.next()) {
            const QString name = pages.value(0).toString();
            if (name.startsWith("entries_text") || name == "entries_by_profile") {
                textIndex += pages.value(1).toDouble();
            } else if (name == "entries") {
                rows += pages.value(1).toDouble();
            }
        }
    }
    const double file = static_cast<double>(QFileInfo(path).size());
    state.counters["bytes_per_row"] = file / kRows;
    state.counters["table_bytes_per_row"] = rows / kRows;
    state.counters["text_index_bytes_per_row"] = textIndex / kRows;
    state.counters["file_mb"] = file / 1e6;
}
BENCHMARK(BM_FileSize)->Iterations(1)->Unit(benchmark::kMillisecond);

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
