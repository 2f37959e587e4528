#include "journal/journal_query.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <string_view>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>
#include <QSqlError>
#include <QSqlRecord>
#include <QUrl>

#include "journal/entry_sql.h"
#include "journal/schema.h"
#include "journal/server_setup.h"
#include "journal/service_snapshot.h"
#include "profiles/profile.h"

namespace haldra::journal {

namespace {

QString Text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The kinds that are exposures of their own.
constexpr Kind kExposureKinds[] = {Kind::Shutter, Kind::Timed, Kind::Step};

QString LikePattern(const QString& text) {
    QString escaped = text;
    escaped.replace('\\', "\\\\").replace('%', "\\%").replace('_', "\\_");
    return '%' + escaped + '%';
}

// The text as one FTS5 phrase: its trigrams one after another, which is
// the text found anywhere in a column, in any case.
QString MatchPhrase(const QString& text) {
    return '"' + QString(text).replace('"', "\"\"") + '"';
}

bool HasTrigrams(const QString& text) {
    return text.toUcs4().size() >= kTrigramLength;
}

// The rows are found from the trigram table (a server's trigram indexes)
// and the other terms only looked at in them: a unary + keeps the database
// from reading the rows by another index and looking up the text in each
// instead.
bool TextLeads(const Filter& filter, const Plan& plan) {
    return plan.text == TextLookup::Index && HasTrigrams(filter.text.trimmed());
}

// A file's text in at most this many rows is found from the trigram table;
// in more, by looking at the rows in order (about a microsecond a row,
// against ten a row found from the table and put in order). For a page of
// 200 rows the two cost the same near 2000 rows of a million; for totals
// and exports, which read every row either way, near 100 000.
int IndexedTextRowsAtMost(Reading reading) {
    return reading == Reading::FirstRows ? 2000 : 100'000;
}

// A server's page walks its time index and looks at each row (about a
// microsecond a row with its ILIKE), or counts the rows holding the text
// from its trigram indexes and finds them again to sort them (about ten
// a row, twice): for a page of 200 rows of a million the two cost the same
// near 3000 rows. Its planner cannot tell which itself: it takes the rows
// of the profiles holding the text for about 3% of the journal whatever
// they are, so that a text in no row read every row by time (a second).
constexpr int kServerIndexedTextRowsAtMost = 3000;

// How a column's value is written and shown.
enum class Type {
    Time,    // UTC milliseconds
    Tenths,  // a duration in tenths of a second
    Millis,  // a duration in milliseconds
    Integer,
    Real,
    Setpoint,    // shown with the unit of its intensity mode
    Dose,        // shown with its DoseUnit
    StatusWord,  // shown with its faults in words
    Text,
};

struct Field {
    const char* name;
    const char* caption;
    Type type;
    QVariant (*value)(const Entry&);
};

template <typename Number>
QVariant Value(const std::optional<Number>& value) {
    if (!value) {
        return {};
    }
    if constexpr (std::is_floating_point_v<Number>) {
        return static_cast<double>(*value);
    } else {
        return static_cast<qlonglong>(*value);
    }
}
QVariant Value(std::int64_t value) {
    return static_cast<qlonglong>(value);
}
QVariant Value(const std::string& text) {
    return QString::fromStdString(text);
}
QVariant Value(std::string_view text) {
    return Text(text);
}

// The one list of a listing's columns: files in this order, the window
// those with a caption.
const std::vector<Field>& Fields() {
    static const std::vector<Field> fields = {
        {"started_utc", "Started", Type::Time,
         [](const Entry& e) { return Value(e.startedUtcMs); }},
        {"ended_utc", nullptr, Type::Time, [](const Entry& e) { return Value(e.endedUtcMs); }},
        {"accepted_utc", nullptr, Type::Time,
         [](const Entry& e) { return Value(e.acceptedUtcMs); }},
        {"utc_offset_min", nullptr, Type::Integer,
         [](const Entry& e) { return Value(e.utcOffsetMinutes); }},
        {"kind", "Kind", Type::Text, [](const Entry& e) { return Value(KindName(e.kind)); }},
        {"outcome", "Outcome", Type::Text,
         [](const Entry& e) { return Value(OutcomeName(e.outcome)); }},
        {"set_s", "Set (s)", Type::Tenths, [](const Entry& e) { return Value(e.setTenths); }},
        {"measured_s", "Measured (s)", Type::Millis,
         [](const Entry& e) { return Value(e.measuredMs); }},
        {"intensity_mode", "Mode", Type::Text,
         [](const Entry& e) { return Value(IntensityModeName(e.intensityMode)); }},
        {"setpoint", "Set point", Type::Setpoint, [](const Entry& e) { return Value(e.setpoint); }},
        {"max_output", nullptr, Type::Real, [](const Entry& e) { return Value(e.maxOutput); }},
        {"light_guide_mm", nullptr, Type::Real,
         [](const Entry& e) { return Value(e.lightGuideMm); }},
        {"dose", "Dose", Type::Dose, [](const Entry& e) { return Value(e.dose); }},
        {"dose_unit", nullptr, Type::Text,
         [](const Entry& e) { return Value(e.dose ? DoseUnit(e.intensityMode) : ""); }},
        {"intensity_reading", nullptr, Type::Real,
         [](const Entry& e) { return Value(e.intensityReading); }},
        {"status_word", "Status word", Type::StatusWord,
         [](const Entry& e) { return Value(e.statusWord); }},
        {"faults", nullptr, Type::Text,
         [](const Entry& e) { return Value(e.statusWord ? FaultWords(*e.statusWord) : ""); }},
        {"run_id", nullptr, Type::Text, [](const Entry& e) { return Value(e.runId); }},
        {"step", "Step", Type::Integer, [](const Entry& e) { return Value(e.step); }},
        {"cycle", "Cycle", Type::Integer, [](const Entry& e) { return Value(e.cycle); }},
        {"cycles_planned", nullptr, Type::Integer,
         [](const Entry& e) { return Value(e.cyclesPlanned); }},
        {"cycles_completed", nullptr, Type::Integer,
         [](const Entry& e) { return Value(e.cyclesCompleted); }},
        {"profile_id", nullptr, Type::Text, [](const Entry& e) { return Value(e.profileId); }},
        {"file_name", "File", Type::Text, [](const Entry& e) { return Value(e.fileName); }},
        {"detail", "Detail", Type::Text, [](const Entry& e) { return Value(e.detail); }},
        {"station", "Station", Type::Text, [](const Entry& e) { return Value(e.station.host); }},
        {"user", "User", Type::Text, [](const Entry& e) { return Value(e.station.user); }},
        {"process_id", nullptr, Type::Integer,
         [](const Entry& e) { return Value(e.station.processId); }},
        {"process_start", nullptr, Type::Text,
         [](const Entry& e) { return Value(e.station.processStart); }},
        {"port", nullptr, Type::Text, [](const Entry& e) { return Value(e.unit.port); }},
        {"adapter_serial", nullptr, Type::Text,
         [](const Entry& e) { return Value(e.unit.adapterSerial); }},
        {"asset", nullptr, Type::Text, [](const Entry& e) { return Value(e.unit.asset); }},
        {"firmware", nullptr, Type::Text, [](const Entry& e) { return Value(e.unit.firmware); }},
        {"lamp_type", nullptr, Type::Text, [](const Entry& e) { return Value(e.unit.lampType); }},
        {"lamp_hours", nullptr, Type::Integer,
         [](const Entry& e) { return Value(e.unit.lampHours); }},
        {"id", nullptr, Type::Text, [](const Entry& e) { return Value(e.id); }},
        // Added after the rest: a file's columns keep their places.
        {"operator", "Operator", Type::Text,
         [](const Entry& e) { return Value(e.station.operatorName); }},
        {"received_utc", nullptr, Type::Time,
         [](const Entry& e) { return Value(e.receivedUtcMs); }},
    };
    return fields;
}

// A column's field and the entry's value in it, null when it has none.
struct Cell {
    const Field& field;
    QVariant value;
};
Cell CellOf(int column, const Entry& entry) {
    const Field& field = Fields().at(static_cast<std::size_t>(column));
    return {field, field.value(entry)};
}

QString SetpointUnit(IntensityMode mode) {
    switch (mode) {
        case IntensityMode::Level:
            return profiles::field::IntensityUnit(profiles::IntensityLevel);
        case IntensityMode::Power:
            return profiles::field::IntensityUnit(profiles::IntensityPower);
        case IntensityMode::Irradiance:
            return profiles::field::IntensityUnit(profiles::IntensityIrradiance);
        case IntensityMode::None:
            break;
    }
    return {};
}

QString WithUnit(const QString& number, const QString& unit) {
    return unit.isEmpty() ? number : number + ' ' + unit;
}

// A count of 1/perSecond seconds in seconds.
QString Seconds(const QVariant& count, int perSecond, int decimals) {
    return QString::number(static_cast<double>(count.toLongLong()) / perSecond, 'f', decimals);
}

// Shortest text that reads back as the same double.
QString ExactNumber(double value) {
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

bool ReadsAsFormula(const QByteArray& text) {
    constexpr std::string_view kFormulaStarts = "=+-@\t\r";
    return !text.isEmpty() && kFormulaStarts.find(text.front()) != std::string_view::npos;
}

void AppendCsv(QByteArray& line, const FileCell& cell) {
    QByteArray text = cell.text.toUtf8();
    if (cell.type == FileCell::Text && ReadsAsFormula(text)) {
        text.prepend('\'');
    }
    const bool plain =
        cell.type != FileCell::Text || (!text.contains(',') && !text.contains('"') &&
                                        !text.contains('\n') && !text.contains('\r'));
    if (plain) {
        line += text;
        return;
    }
    QByteArray quoted = text;
    quoted.replace('"', "\"\"");
    line += '"' + quoted + '"';
}

void AppendJsonString(QByteArray& line, const QString& text) {
    line += '"';
    for (const char c : text.toUtf8()) {
        switch (c) {
            case '"':
                line += "\\\"";
                break;
            case '\\':
                line += "\\\\";
                break;
            case '\n':
                line += "\\n";
                break;
            case '\r':
                line += "\\r";
                break;
            case '\t':
                line += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
                    line += escape;
                } else {
                    line += c;
                }
        }
    }
    line += '"';
}

QByteArray CsvRow(const Entry* entry) {
    QByteArray line;
    const auto& fields = Fields();
    for (int i = 0; i < static_cast<int>(fields.size()); ++i) {
        if (i > 0) {
            line += ',';
        }
        AppendCsv(line,
                  entry ? FileValue(i, *entry) : FileCell{FileCell::Text, QString(fields[i].name)});
    }
    line += "\r\n";
    return line;
}

QByteArray JsonRow(const Entry& entry) {
    QByteArray line = "{";
    const auto& fields = Fields();
    for (int i = 0; i < static_cast<int>(fields.size()); ++i) {
        if (i > 0) {
            line += ',';
        }
        line += '"';
        line += fields[i].name;
        line += "\":";
        const FileCell cell = FileValue(i, entry);
        if (cell.type == FileCell::Null) {
            line += "null";
        } else if (cell.type == FileCell::Number) {
            line += cell.text.toLatin1();
        } else {
            AppendJsonString(line, cell.text);
        }
    }
    line += "}\n";
    return line;
}

std::atomic<int> readerCount{0};

// Runs read with a query of db, a server's statements held to timeoutMs
// (0: no limit) in a transaction of its own: SET LOCAL ends with it, so
// the connection keeps its own time-out however the read ends. A read
// that fails leaves the transaction aborted: the query, whose prepared
// statement the driver frees as it goes, goes only after the rollback.
// On a file, just runs it.
bool WithServerTimeout(QSqlDatabase& db, int timeoutMs, QString& error,
                       const std::function<bool(QSqlQuery& query)>& read) {
    if (DialectOf(db) != Dialect::Server) {
        QSqlQuery query(db);
        return read(query);
    }
    if (!db.transaction()) {
        error = ReadError(db.lastError());
        return false;
    }
    bool done = false;
    {
        QSqlQuery limit(db);
        done = limit.exec(QString("SET LOCAL statement_timeout = %1").arg(timeoutMs));
        if (!done) {
            error = ReadError(limit.lastError());
        }
    }
    std::optional<QSqlQuery> query(std::in_place, db);
    done = done && read(*query);
    if (done) {
        query.reset();
        if (!db.commit()) {
            error = ReadError(db.lastError());
            done = false;
        }
    }
    if (!done) {
        db.rollback();
    }
    return done;
}

}  // namespace

QString ReadError(const QSqlError& error, int timeoutMs) {
    // The same state is a statement cancelled on request, which only a
    // read nobody waits for any more gets.
    if (error.nativeErrorCode() == "57014" && !error.databaseText().contains("user request")) {
        return QString(
                   "the server stopped the read after %1 s; a narrower filter (a day, a kind) "
                   "is read sooner")
            .arg(timeoutMs / 1000);
    }
    return error.text();
}

bool Exec(QSqlQuery& query, const BoundSql& statement) {
    if (!query.prepare(statement.sql)) {
        return false;
    }
    for (const QVariant& value : statement.values) {
        query.addBindValue(value);
    }
    return query.exec();
}

std::int64_t LocalDayStartUtcMs(QDate day) {
    return day.startOfDay(Qt::LocalTime).toMSecsSinceEpoch();
}

void SetDays(Filter& filter, std::optional<QDate> from, std::optional<QDate> until) {
    filter.fromUtcMs.reset();
    filter.untilUtcMs.reset();
    if (from && from->isValid()) {
        filter.fromUtcMs = LocalDayStartUtcMs(*from);
    }
    if (until && until->isValid()) {
        filter.untilUtcMs = LocalDayStartUtcMs(until->addDays(1));
    }
}

BoundSql WhereOf(const Filter& filter, const Plan& plan) {
    QStringList terms;
    QVariantList values;
    const QString text = filter.text.trimmed();
    const bool server = plan.dialect == Dialect::Server;
    const bool indexed = TextLeads(filter, plan);
    const QString lead = indexed ? "+" : "";
    if (filter.fromUtcMs) {
        terms << lead + "started_utc_ms >= ?";
        values << static_cast<qlonglong>(*filter.fromUtcMs);
    }
    if (filter.untilUtcMs) {
        terms << lead + "started_utc_ms < ?";
        values << static_cast<qlonglong>(*filter.untilUtcMs);
    }
    if (filter.kind) {
        terms << lead + "kind = ?";
        values << Text(KindName(*filter.kind));
    }
    if (filter.outcome) {
        terms << lead + "outcome = ?";
        values << Text(OutcomeName(*filter.outcome));
    }
    if (!text.isEmpty()) {
        // SQLite's LIKE ignores the case of ASCII letters; PostgreSQL's needs ILIKE.
        const QString like = server ? "ILIKE" : "LIKE";
        const QString pattern = LikePattern(text);
        // A run's profile is stored once, by content; the few hundred there
        // are are looked through once per query, not once per row, and
        // their rows found by entries_by_profile. On a server as an array
        // made once, which its planner can look up in that index.
        const QString profiles =
            QString(server ? "(profile_id <> '' AND profile_id = ANY (ARRAY(SELECT id FROM "
                             "profiles WHERE text %1 ? ESCAPE '\\')))"
                           : "(profile_id <> '' AND profile_id IN (SELECT id FROM profiles "
                             "WHERE text %1 ? ESCAPE '\\'))")
                .arg(like);
        const QString texts =
            QString("file_name %1 ? ESCAPE '\\' OR detail %1 ? ESCAPE '\\'").arg(like);
        if (indexed && !server) {
            // The trigrams find every row that holds the text and some
            // that do not (they fold the case of every letter, LIKE only
            // of ASCII ones): LIKE has the last word.
            terms << "((change_seq IN (SELECT rowid FROM entries_text WHERE entries_text MATCH "
                     "?) AND (" +
                         texts + ")) OR " + profiles + ")";
            values << MatchPhrase(text);
        } else {
            terms << "(" + texts + " OR " + profiles + ")";
        }
        values << pattern << pattern << pattern;
    }
    return {terms.isEmpty() ? QString() : " WHERE " + terms.join(" AND "), values};
}

namespace {

// On a server, only a page is planned here: totals and exports read every
// row the filter picks, and its planner chooses well between its indexes
// and reading the table for them. The rows are counted only as far as the
// cut, each half by what its planner estimates well: the texts by their
// trigram indexes (or the table read until the cut, for a common text),
// the profiles' runs by entries_by_profile from the profiles found.
Plan ServerPlanFor(QSqlDatabase& db, const QString& text, Reading reading) {
    if (reading != Reading::FirstRows) {
        return {Dialect::Server, TextLookup::Scan};
    }
    QSqlQuery count(db);
    count.setForwardOnly(true);
    const QString pattern = LikePattern(text);
    const BoundSql rows{
        "SELECT (SELECT COUNT(*) FROM (SELECT 1 FROM entries WHERE file_name ILIKE ? ESCAPE '\\' "
        "OR detail ILIKE ? ESCAPE '\\' LIMIT ?) AS texts) + (SELECT COUNT(*) FROM (SELECT 1 FROM "
        "entries WHERE profile_id <> '' AND profile_id IN (SELECT id FROM profiles WHERE text "
        "ILIKE ? ESCAPE '\\') LIMIT ?) AS runs)",
        {pattern, pattern, kServerIndexedTextRowsAtMost + 1, pattern,
         kServerIndexedTextRowsAtMost + 1}};
    if (!Exec(count, rows) || !count.next()) {
        return {Dialect::Server, TextLookup::Scan};
    }
    return {Dialect::Server, count.value(0).toLongLong() <= kServerIndexedTextRowsAtMost
                                 ? TextLookup::Index
                                 : TextLookup::Scan};
}

Plan TextPlanFor(QSqlDatabase& db, const Filter& filter, Reading reading) {
    const Dialect dialect = DialectOf(db);
    const QString text = filter.text.trimmed();
    if (!HasTrigrams(text) || !HasTextIndex(db)) {
        return {dialect, TextLookup::Scan};
    }
    if (dialect == Dialect::Server) {
        return ServerPlanFor(db, text, reading);
    }
    // Counted only as far as the cut: a text in half the rows costs no more
    // to count than one in a few thousand.
    QSqlQuery count(db);
    count.setForwardOnly(true);
    const BoundSql rows{
        "SELECT (SELECT COUNT(*) FROM (SELECT 1 FROM entries_text WHERE entries_text MATCH ? "
        "LIMIT ?)) + (SELECT COUNT(*) FROM (SELECT 1 FROM entries WHERE profile_id <> '' AND "
        "profile_id IN (SELECT id FROM profiles WHERE text LIKE ? ESCAPE '\\') LIMIT ?))",
        {MatchPhrase(text), IndexedTextRowsAtMost(reading) + 1, LikePattern(text),
         IndexedTextRowsAtMost(reading) + 1}};
    if (!Exec(count, rows) || !count.next()) {
        return {dialect, TextLookup::Scan};
    }
    return {dialect, count.value(0).toLongLong() <= IndexedTextRowsAtMost(reading)
                         ? TextLookup::Index
                         : TextLookup::Scan};
}

}  // namespace

Plan PlanFor(QSqlDatabase& db, const Filter& filter, Reading reading) {
    Plan plan = TextPlanFor(db, filter, reading);
    plan.laterColumns = HasLaterColumns(db, "entries");
    return plan;
}

namespace {

// " ORDER BY …" of SelectOf and PageOf; the tie-break is what PageKey holds.
// In a file every index ends in the rowid, so the tie-break costs no sort;
// a server has no rowid and breaks ties by the id. A server whose rows are
// found by text sorts them: walking its time index instead is what the
// plan is there to keep it from.
QString OrderBy(const Filter& filter, Order order, const Plan& plan) {
    const char* direction = order == Order::NewestFirst ? " DESC" : "";
    const bool server = plan.dialect == Dialect::Server;
    const char* tieBreak = server ? ", id" : ", rowid";
    const char* started = server && TextLeads(filter, plan) ? " ORDER BY +started_utc_ms"
                                                            : " ORDER BY started_utc_ms";
    return QString(started) + direction + tieBreak + direction;
}

}  // namespace

BoundSql SelectOf(const Filter& filter, Order order, const Plan& plan) {
    BoundSql where = WhereOf(filter, plan);
    return {"SELECT " + EntrySelectList(plan.laterColumns) + " FROM entries" + where.sql +
                OrderBy(filter, order, plan),
            where.values};
}

BoundSql PageOf(const Filter& filter, Order order, const std::optional<PageKey>& after, int limit,
                const Plan& plan) {
    BoundSql where = WhereOf(filter, plan);
    const bool server = plan.dialect == Dialect::Server;
    const QString tieBreak = server ? "id" : "rowid";
    if (after) {
        // Past the key in the order: an earlier (later) start, or the same
        // with a smaller (greater) tie-break. The bound on the start alone
        // lets an index begin at the key instead of at the first row.
        const bool newestFirst = order == Order::NewestFirst;
        const QString started = TextLeads(filter, plan) ? "+started_utc_ms" : "started_utc_ms";
        where.sql += where.sql.isEmpty() ? " WHERE " : " AND ";
        where.sql +=
            QString("%1 %2 ? AND (%1 %3 ? OR %4 %3 ?)")
                .arg(started, newestFirst ? "<=" : ">=", newestFirst ? "<" : ">", tieBreak);
        where.values << static_cast<qlonglong>(after->startedUtcMs)
                     << static_cast<qlonglong>(after->startedUtcMs) << after->tieBreak;
    }
    where.values << limit;
    return {"SELECT " + EntrySelectList(plan.laterColumns) + ", " + tieBreak +
                " AS page_key FROM entries" + where.sql + OrderBy(filter, order, plan) + " LIMIT ?",
            where.values};
}

std::optional<Page> ReadPage(QSqlDatabase& db, const Filter& filter, Order order,
                             const std::optional<PageKey>& after, int limit, const Plan& plan,
                             QString& error) {
    QSqlQuery query(db);
    query.setForwardOnly(true);
    // One row past the page tells whether another page follows.
    if (!Exec(query, PageOf(filter, order, after, limit + 1, plan))) {
        error = ReadError(query.lastError());
        return std::nullopt;
    }
    Page page;
    QSqlRecord values = query.record();
    const int key = values.indexOf("page_key");
    PageKey last;
    while (query.next()) {
        if (static_cast<int>(page.rows.size()) == limit) {
            page.next = last;
            break;
        }
        for (int i = 0; i < values.count(); ++i) {
            values.setValue(i, query.value(i));
        }
        page.rows.push_back(EntryFromRecord(values));
        last = {page.rows.back().startedUtcMs, query.value(key)};
    }
    if (query.lastError().isValid()) {
        error = ReadError(query.lastError());
        return std::nullopt;
    }
    return page;
}

BoundSql TotalsOf(const Filter& filter, const Plan& plan) {
    BoundSql where = WhereOf(filter, plan);
    where.sql += where.sql.isEmpty() ? " WHERE " : " AND ";
    where.sql += TextLeads(filter, plan) ? "+kind IN (?, ?, ?)" : "kind IN (?, ?, ?)";
    for (const Kind kind : kExposureKinds) {
        where.values << Text(KindName(kind));
    }
    // A completed exposure never seen open ran its set time.
    return {
        "SELECT COUNT(*), "
        "SUM(COALESCE(measured_ms, CASE WHEN outcome = ? THEN set_tenths * 100 END)), "
        "SUM(CASE WHEN intensity_mode = ? THEN dose END), "
        "SUM(CASE WHEN intensity_mode = ? THEN dose END) FROM entries" +
            where.sql,
        QVariantList{Text(OutcomeName(Outcome::Completed)),
                     Text(IntensityModeName(IntensityMode::Irradiance)),
                     Text(IntensityModeName(IntensityMode::Power))} +
            where.values};
}

Totals ReadTotals(QSqlDatabase& db, const Filter& filter, QString* error) {
    Totals totals;
    QString why;
    const bool read = WithServerTimeout(db, kServerTotalsTimeoutMs, why, [&](QSqlQuery& query) {
        const Plan plan = PlanFor(db, filter, Reading::AllRows);
        query.setForwardOnly(true);
        if (!Exec(query, TotalsOf(filter, plan)) || !query.next()) {
            why = ReadError(query.lastError(), kServerTotalsTimeoutMs);
            return false;
        }
        totals.exposures = query.value(0).toLongLong();
        totals.exposureMs = query.value(1).toLongLong();
        if (!query.value(2).isNull()) {
            totals.irradianceDose = query.value(2).toDouble();
        }
        if (!query.value(3).isNull()) {
            totals.powerDose = query.value(3).toDouble();
        }
        return true;
    });
    if (!read) {
        if (error) {
            *error = why;
        }
        return {};
    }
    return totals;
}

QString ClockDuration(std::int64_t ms) {
    const std::int64_t tenths = (ms + 50) / 100;
    return QString("%1:%2:%3.%4")
        .arg(tenths / 36000)
        .arg(tenths / 600 % 60, 2, 10, QChar('0'))
        .arg(tenths / 10 % 60, 2, 10, QChar('0'))
        .arg(tenths % 10);
}

QString TotalsText(const Totals& totals) {
    QStringList doses;
    if (totals.irradianceDose) {
        doses << QString::number(*totals.irradianceDose, 'f', 2) + ' ' +
                     Text(DoseUnit(IntensityMode::Irradiance));
    }
    if (totals.powerDose) {
        doses << QString::number(*totals.powerDose, 'f', 2) + ' ' +
                     Text(DoseUnit(IntensityMode::Power));
    }
    return QString("%1 %2, total exposure time %3, %4")
        .arg(totals.exposures)
        .arg(totals.exposures == 1 ? "exposure" : "exposures")
        .arg(ClockDuration(totals.exposureMs))
        .arg(doses.isEmpty() ? QString("no dose") : "total dose " + doses.join(", "));
}

QString LocalTimeWithOffset(std::int64_t utcMs) {
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(utcMs, Qt::LocalTime);
    const int offsetMinutes = local.offsetFromUtc() / 60;
    const int minutes = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    return local.toString("yyyy-MM-dd HH:mm:ss ") + (offsetMinutes < 0 ? '-' : '+') +
           QString("%1:%2")
               .arg(minutes / 60, 2, 10, QChar('0'))
               .arg(minutes % 60, 2, 10, QChar('0'));
}

QString IsoUtc(std::int64_t utcMs) {
    using namespace std::chrono;
    const sys_time<milliseconds> time{milliseconds{utcMs}};
    const sys_days day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss clock{time - day};
    char text[40];
    std::snprintf(
        text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
        static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
        static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
    return QString::fromLatin1(text);
}

const std::vector<ListingColumn>& ListingColumns() {
    static const std::vector<ListingColumn> columns = [] {
        std::vector<ListingColumn> list;
        for (const Field& field : Fields()) {
            list.push_back(
                {field.name, field.caption, field.type != Type::Time && field.type != Type::Text});
        }
        return list;
    }();
    return columns;
}

const std::vector<int>& WindowColumns() {
    static const std::vector<int> shown = [] {
        std::vector<int> list;
        for (int i = 0; i < static_cast<int>(Fields().size()); ++i) {
            if (Fields()[static_cast<std::size_t>(i)].caption != nullptr) {
                list.push_back(i);
            }
        }
        return list;
    }();
    return shown;
}

FileCell FileValue(int column, const Entry& entry) {
    const auto [field, value] = CellOf(column, entry);
    if (value.isNull()) {
        return {};
    }
    switch (field.type) {
        case Type::Time:
            return {FileCell::Text, IsoUtc(value.toLongLong())};
        case Type::Tenths:
            return {FileCell::Number, Seconds(value, 10, 1)};
        case Type::Millis:
            return {FileCell::Number, Seconds(value, 1000, 3)};
        case Type::Integer:
        case Type::StatusWord:
            return {FileCell::Number, QString::number(value.toLongLong())};
        case Type::Real:
        case Type::Setpoint:
        case Type::Dose:
            if (!std::isfinite(value.toDouble())) {
                return {};
            }
            return {FileCell::Number, ExactNumber(value.toDouble())};
        case Type::Text:
            break;
    }
    return {FileCell::Text, value.toString()};
}

QString WindowText(int column, const Entry& entry) {
    const auto [field, value] = CellOf(column, entry);
    if (value.isNull()) {
        return {};
    }
    switch (field.type) {
        case Type::Time:
            return LocalTimeWithOffset(value.toLongLong());
        case Type::Tenths:
            return Seconds(value, 10, 1);
        case Type::Millis:
            return Seconds(value, 1000, 1);
        case Type::Integer:
            return QString::number(value.toLongLong());
        case Type::Real:
            return QString::number(value.toDouble(), 'g', 6);
        case Type::Setpoint:
            return WithUnit(QString::number(value.toDouble(), 'g', 6),
                            SetpointUnit(entry.intensityMode));
        case Type::Dose:
            return WithUnit(QString::number(value.toDouble(), 'g', 6),
                            Text(DoseUnit(entry.intensityMode)));
        case Type::StatusWord: {
            const std::string faults = FaultWords(value.toInt());
            return QString::number(value.toLongLong()) +
                   (faults.empty() ? QString() : " (" + QString::fromStdString(faults) + ")");
        }
        case Type::Text:
            break;
    }
    return value.toString();
}

namespace {

bool ExportEveryRow(QSqlDatabase& db, QSqlQuery& query, const Filter& filter, Order order,
                    ExportFormat format, QIODevice& out, QString& error) {
    // Rows are read once and let go: the driver keeps none of them.
    query.setForwardOnly(true);
    if (!Exec(query, SelectOf(filter, order, PlanFor(db, filter, Reading::AllRows)))) {
        error = query.lastError().text();
        return false;
    }
    constexpr qsizetype kChunk = 64 * 1024;
    QByteArray chunk;
    chunk.reserve(2 * kChunk);
    const bool csv = format != ExportFormat::JsonLines;
    if (format == ExportFormat::CsvForSpreadsheets) {
        chunk += "\xEF\xBB\xBF";
    }
    if (csv) {
        chunk += CsvRow(nullptr);
    }
    auto flush = [&] {
        if (out.write(chunk) != chunk.size()) {
            error = out.errorString();
            return false;
        }
        chunk.truncate(0);  // keeps its memory for the next rows
        return true;
    };
    // One record for every row: only its values change.
    QSqlRecord values = query.record();
    while (query.next()) {
        for (int i = 0; i < values.count(); ++i) {
            values.setValue(i, query.value(i));
        }
        const Entry entry = EntryFromRecord(values);
        chunk += csv ? CsvRow(&entry) : JsonRow(entry);
        if (chunk.size() >= kChunk && !flush()) {
            return false;
        }
    }
    if (query.lastError().isValid()) {
        error = query.lastError().text();
        return false;
    }
    return flush();
}

}  // namespace

bool ExportRows(QSqlDatabase& db, const Filter& filter, Order order, ExportFormat format,
                QIODevice& out, QString& error) {
    return WithServerTimeout(db, 0, error, [&](QSqlQuery& query) {
        return ExportEveryRow(db, query, filter, order, format, out, error);
    });
}

bool ExportToFile(QSqlDatabase& db, const Filter& filter, Order order, ExportFormat format,
                  const QString& path, QString& error) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        error = file.errorString();
        return false;
    }
    if (!ExportRows(db, filter, order, format, file, error)) {
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        error = file.errorString();
        return false;
    }
    return true;
}

QString JournalSource::Describe() const {
    if (server) {
        return "server " + server->Describe();
    }
    if (service) {
        return "the station's journal (through haldra-journald at " + *service + ")";
    }
    return file;
}

ReadOnlyJournal::ReadOnlyJournal(JournalSource source)
    : source_(std::move(source)),
      connectionName_("haldra-journal-reader-" + QString::number(readerCount++)) {}

ReadOnlyJournal::~ReadOnlyJournal() {
    Close();
}

void ReadOnlyJournal::Close() {
    if (interrupter_) {
        interrupter_->Detach();
    }
    CloseConnection(db_, connectionName_);
}

bool ReadOnlyJournal::Fail(const QString& why) {
    error_ = why;
    Close();
    return false;
}

bool ReadOnlyJournal::Open() {
    Close();
    error_.clear();
    missing_ = false;
    textIndexed_ = false;
    const bool opened = source_.server    ? OpenServer()
                        : source_.service ? OpenService()
                                          : OpenFile();
    if (!opened || !CheckSchema()) {
        return false;
    }
    textIndexed_ = HasTextIndex(db_);
    if (interrupter_) {
        interrupter_->Attach(db_);
    }
    return true;
}

bool ReadOnlyJournal::OpenFile() {
    // A file in a folder this account may not enter is not missing: at a
    // station the journal's own file is such a one.
    const QByteArray native = QFile::encodeName(source_.file);
    struct stat found {};
    if (::stat(native.constData(), &found) != 0) {
        if (errno == EACCES) {
            return Fail("this account may not open it (permission denied)");
        }
        missing_ = true;
        return Fail("there is no such file");
    }
    if (S_ISDIR(found.st_mode)) {
        return Fail("it is a folder");
    }
    if (::access(native.constData(), R_OK) != 0) {
        return Fail("this account may not read it (permission denied)");
    }
    db_ = QSqlDatabase::addDatabase("QSQLITE", connectionName_);
    db_.setDatabaseName(source_.file);
    // Read-only: the file is never made, and the writer waited for only
    // while it commits.
    db_.setConnectOptions("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=2000");
    if (!db_.open()) {
        return Fail(db_.lastError().text());
    }
    return true;
}

bool ReadOnlyJournal::OpenService() {
    QString why;
    ServiceSnapshot snapshot = FetchServiceSnapshot(*source_.service, why);
    if (!snapshot.valid()) {
        return Fail(why);
    }
    // SQLite follows /proc/self/fd/N to the name of the memory file behind
    // it, which no path opens: the copy is written to a file of this
    // account's alone, opened, and its name removed at once, so that it
    // lasts as long as the connection and nothing is left behind it. The
    // memory file is let go of, rather than held twice.
    const QString copy = snapshot.WriteTo(QDir::tempPath(), why);
    snapshot.Close();
    if (copy.isEmpty()) {
        return Fail(why);
    }
    db_ = QSqlDatabase::addDatabase("QSQLITE", connectionName_);
    // Immutable: nobody else has the file, so SQLite takes no lock and
    // looks for no log beside it.
    db_.setDatabaseName("file:" + QString::fromLatin1(QUrl::toPercentEncoding(copy, "/")) +
                        "?immutable=1");
    db_.setConnectOptions("QSQLITE_OPEN_READONLY;QSQLITE_OPEN_URI");
    const bool opened = db_.open();
    QFile::remove(copy);
    if (!opened) {
        return Fail(db_.lastError().text());
    }
    return true;
}

bool ReadOnlyJournal::OpenServer() {
    db_ = AddServerConnection(*source_.server, connectionName_);
    if (!db_.open()) {
        return Fail(PlainServerProblem(*source_.server, db_.lastError()));
    }
    // Whatever the login may do, this connection only reads.
    QSqlError failure;
    {
        QSqlQuery readOnly(db_);
        if (readOnly.exec("SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY") &&
            readOnly.exec(QString("SET statement_timeout = %1").arg(kServerStatementTimeoutMs))) {
            return true;
        }
        failure = readOnly.lastError();
    }
    return Fail(PlainServerProblem(*source_.server, failure));
}

bool ReadOnlyJournal::CheckSchema() {
    QString error;
    // A server set up by its owner says itself which readers it still
    // serves; one the stations made before keeps a file's version.
    if (source_.server) {
        const std::optional<ServerSchema> server = ReadServerSchema(db_, error);
        if (!error.isEmpty()) {
            return Fail(error);
        }
        if (server && server->oldestReader > kServerSchemaVersion) {
            return Fail(QString("it was set up by a newer program (schema %1, read by programs "
                                "of schema %2 and later; this program reads schema %3)")
                            .arg(server->version)
                            .arg(server->oldestReader)
                            .arg(kServerSchemaVersion));
        }
        if (server) {
            return true;
        }
    }
    const std::optional<int> version = SchemaVersion(db_, error);
    if (!version) {
        return Fail(error);
    }
    if (*version == 0) {
        return Fail(source_.server ? QString("the server has no journal yet: its owner runs "
                                             "haldra-cli --journal-server URL --setup-server")
                                   : QString("it is not a journal"));
    }
    if (*version > kSchemaVersion) {
        return Fail(QString("it was written by a newer program (schema %1; this program reads up "
                            "to %2)")
                        .arg(*version)
                        .arg(kSchemaVersion));
    }
    return true;
}

}  // namespace haldra::journal
