// Reading the journal back: which rows a view or an export picks, the
// totals of those rows, the columns a listing has (the window's table, the
// CSV header and the JSON keys, one list) and the export itself, a row at a
// time so that a journal of millions of rows never sits in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QDate>
#include <QIODevice>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariantList>

#include "journal/entry.h"
#include "journal/schema.h"
#include "journal/server_address.h"
#include "journal/statement_interrupt.h"

namespace haldra::journal {

// Which rows to show. Times are UTC milliseconds since 1970.
struct Filter {
    std::optional<std::int64_t> fromUtcMs{};   // started at or after
    std::optional<std::int64_t> untilUtcMs{};  // started before
    std::optional<Kind> kind{};
    std::optional<Outcome> outcome{};
    // Found in the file name, the text of the run's profile or the detail,
    // in any case of ASCII letters; % and _ are plain characters.
    QString text{};
    bool operator==(const Filter&) const = default;
};

// The days of the computer that reads the journal, as its clock shows
// them: from the first moment of from to the last of until, both whole
// (a day begins at local midnight, or where a clock change skips it, at
// its first moment). The Journal window's From and To and haldra-cli's
// --since and --until with a day mean these days.
std::int64_t LocalDayStartUtcMs(QDate day);
void SetDays(Filter& filter, std::optional<QDate> from, std::optional<QDate> until);

// SQL text and the values for its placeholders, to be bound in order.
struct BoundSql {
    QString sql;
    QVariantList values;
};
// Prepares, binds and runs it on query; false with query.lastError().
bool Exec(QSqlQuery& query, const BoundSql& statement);

// How a file's rows holding a search text are found.
enum class TextLookup {
    // Each row is looked at in the order listed: quick when many rows hold
    // the text, since a page of them is soon found; a text in no row reads
    // them all.
    Scan,
    // From the file's trigram table (schema 6), or a server's trigram
    // indexes: the rows holding the text are found without reading the
    // others, then put in order. Texts of fewer than three characters have
    // no trigram and are scanned.
    Index,
};
// How a query is written for a journal: its SQL and how it finds a text.
// A server told to scan still finds texts by its own planner's choice (its
// trigram indexes when it has them and judges them cheaper).
struct Plan {
    constexpr Plan(Dialect sql = Dialect::File, TextLookup lookup = TextLookup::Scan,
                   bool later = true)
        : dialect(sql), text(lookup), laterColumns(later) {}
    Dialect dialect;
    TextLookup text;
    // The journal has the columns added since its versions were chained
    // (HasLaterColumns); a file an older program wrote has not.
    bool laterColumns;
    bool operator==(const Plan&) const = default;
};
// What a plan is for: the first rows in order (a window's page), or every
// row (totals, an export).
enum class Reading { FirstRows, AllRows };
// The plan for the filter on db: a file with a trigram table finds a text
// from it when the text is in few enough rows. A row found from the table
// costs about ten times one looked at in order; for the first rows the
// scan stops once it has a page, so only a text in a few thousand rows is
// looked up, while for all rows the scan reads every row, so a text in up
// to a tenth of them is. On a server only a page is planned so, for a text
// in up to 3000 rows; its totals and exports are left to its planner.
Plan PlanFor(QSqlDatabase& db, const Filter& filter, Reading reading = Reading::FirstRows);
// A text is searched through the trigrams from this many characters on.
inline constexpr int kTrigramLength = 3;

// " WHERE …" (empty for no filter).
BoundSql WhereOf(const Filter& filter, const Plan& plan = {});

enum class Order { NewestFirst, OldestFirst };

// Every column of the rows the filter picks, in the order given; ties keep
// the order the rows were first written. The order rides on an index of
// the entries table, so the first rows come without reading the rest.
BoundSql SelectOf(const Filter& filter, Order order, const Plan& plan = {});

// Where a page of rows ended, for the next to begin after it: its last
// row's start and what breaks a tie with it (a file's rowid, a server's id).
struct PageKey {
    std::int64_t startedUtcMs = 0;
    QVariant tieBreak;
    bool operator==(const PageKey&) const = default;
};
// Up to limit rows of the filter after the key (from the first without),
// in SelectOf's order, each with its key in a last column named page_key.
// Each page is a query of its own that reads only as far as it must: a
// window shows a journal a page at a time without holding a query open.
BoundSql PageOf(const Filter& filter, Order order, const std::optional<PageKey>& after, int limit,
                const Plan& plan = {});
struct Page {
    std::vector<Entry> rows;
    // Where the next page begins; nothing when these were the last rows.
    std::optional<PageKey> next;
};
// A page read with PageOf; nothing with error set when it cannot be read.
// On a server it is read forward only: the driver holds the row being
// read, never the page's query's whole result.
std::optional<Page> ReadPage(QSqlDatabase& db, const Filter& filter, Order order,
                             const std::optional<PageKey>& after, int limit, const Plan& plan,
                             QString& error);

// The exposures (shutter, timed and step exposures; profile runs are made of
// step exposures and would count twice) among the rows the filter picks.
struct Totals {
    std::int64_t exposures = 0;
    // The measured time of each; a row that completed without being seen
    // open (shorter than a status poll) counts its set time.
    std::int64_t exposureMs = 0;
    // Doses by unit (DoseUnit): nothing when no such row has a dose.
    std::optional<double> irradianceDose{};  // J/cm²
    std::optional<double> powerDose{};       // J
    bool operator==(const Totals&) const = default;
};
// How long one statement may run on a server's reading connection before
// the server stops it: a page that a locked table or a slow plan holds is
// told in words (ReadError) instead of leaving a window reading for ever.
// Set as the connection opens (ReadOnlyJournal), so that opening and
// looking at the schema are held to it too.
inline constexpr int kServerStatementTimeoutMs = 5000;
// Totals read every row the filter picks, and nothing waits for them but
// their own line: their count may take longer.
inline constexpr int kServerTotalsTimeoutMs = 30'000;
// Why a read failed, in words; a statement the server stopped at its time-
// out (timeoutMs) says so and what helps.
QString ReadError(const QSqlError& error, int timeoutMs = kServerStatementTimeoutMs);

// The count and sums of Totals on one row.
BoundSql TotalsOf(const Filter& filter, const Plan& plan = {});
// Zero totals and error set when the journal cannot be read. Read by
// PlanFor's plan, as the export is; a server has kServerTotalsTimeoutMs.
Totals ReadTotals(QSqlDatabase& db, const Filter& filter, QString* error = nullptr);
// "3 exposures, total exposure time 0:01:02.5, total dose 12.5 J/cm², 4 J"
QString TotalsText(const Totals& totals);
// H:MM:SS.s, rounded to the tenth.
QString ClockDuration(std::int64_t ms);

// The faults of a status word in words, as the unit's fault events name
// them ("alarm, exposure fault"); empty when it shows none.

// 2026-12-16T21:04:05.123Z
QString IsoUtc(std::int64_t utcMs);
// 2026-12-17 06:04:05 +09:00: the local time with its offset from UTC at
// that moment, so that a time is read the same by anyone, in any zone and
// on either side of a clock change.
QString LocalTimeWithOffset(std::int64_t utcMs);

// A listing's columns: the window shows those with a caption; files have
// them all, keyed by name.
struct ListingColumn {
    const char* name;     // CSV header and JSON key
    const char* caption;  // the window's header; nullptr: files only
    bool number;          // a number: right-aligned in the window, bare in JSON
};
const std::vector<ListingColumn>& ListingColumns();
// Indexes into ListingColumns() of the columns the window shows.
const std::vector<int>& WindowColumns();

// A value as a file holds it: times in UTC (IsoUtc), durations in seconds,
// numbers in the C locale.
struct FileCell {
    enum Type { Null, Number, Text } type = Null;
    QString text;
};
FileCell FileValue(int column, const Entry& entry);
// A value as the window shows it: times local with their offset from UTC
// (LocalTimeWithOffset), durations in seconds to the tenth, a status word
// with its faults in words, a dose with its unit.
QString WindowText(int column, const Entry& entry);

enum class ExportFormat {
    // RFC 4180: a header row, CRLF line ends, UTF-8 without a mark. A text
    // that a spreadsheet would take for a formula (it starts with =, +, -,
    // @, a tab or a carriage return) gets a leading apostrophe.
    Csv,
    // The same after a UTF-8 byte-order mark, so that spreadsheets read
    // "J/cm²" as UTF-8: what a person opens from the Journal window.
    CsvForSpreadsheets,
    JsonLines,  // one JSON object a line, keyed by column name; a missing value is null
};

// Writes the rows the filter picks to out as they are read; false with
// error when the journal could not be read or out not written. The rows
// come as fast as out takes them, so a server's statement time-out is
// lifted for the export (a window stops an export it no longer wants).
bool ExportRows(QSqlDatabase& db, const Filter& filter, Order order, ExportFormat format,
                QIODevice& out, QString& error);
// The same into a file that appears whole or not at all.
bool ExportToFile(QSqlDatabase& db, const Filter& filter, Order order, ExportFormat format,
                  const QString& path, QString& error);

// Where a journal is read from: a file, the plant's server that the
// stations pass their rows on to, or the station's journal service, which
// owns a file its operators cannot open and hands them copies of it.
struct JournalSource {
    QString file;
    std::optional<ServerAddress> server;  // read instead of the file when set
    // The service's socket: its journal is read instead of the file when
    // set (and no server is).
    std::optional<QString> service = std::nullopt;
    // The file's path, "server haldra@db.plant/journal", or "the station's
    // journal (through haldra-journald at /run/…)".
    QString Describe() const;
    bool operator==(const JournalSource&) const = default;
};

// A connection that only reads a journal: never creates, changes or
// brings up to date a file or a server (the panel's writer and sender do
// that). One per thread, as every Qt database connection.
class ReadOnlyJournal {
  public:
    explicit ReadOnlyJournal(JournalSource source);
    explicit ReadOnlyJournal(QString path) : ReadOnlyJournal(JournalSource{std::move(path), {}}) {}
    ~ReadOnlyJournal();
    ReadOnlyJournal(const ReadOnlyJournal&) = delete;
    ReadOnlyJournal& operator=(const ReadOnlyJournal&) = delete;

    // False with error() in words ("there is no such file", "it is not a
    // journal", "the server … refused the connection", "the journal
    // service is not running at …", …) when it cannot be read as a
    // journal. A service's journal is a copy taken at each Open, kept
    // until the next Open or the end: a reader that opens again sees the
    // rows written since.
    bool Open();
    // The last Open found no file at the path.
    bool missing() const { return missing_; }
    const QString& error() const { return error_; }
    const JournalSource& source() const { return source_; }
    QSqlDatabase& database() { return db_; }
    // Whether the journal has its text index (see HasTextIndex), as the
    // last Open found it.
    bool textIndexed() const { return textIndexed_; }
    // Attached to each connection this opens: a read running on it can be
    // stopped from another thread.
    void SetInterrupter(std::shared_ptr<StatementInterrupter> interrupter) {
        interrupter_ = std::move(interrupter);
    }

  private:
    bool Fail(const QString& why);
    bool OpenFile();
    bool OpenServer();
    bool OpenService();
    bool CheckSchema();
    void Close();

    JournalSource source_;
    QString connectionName_;
    QSqlDatabase db_;
    QString error_;
    bool missing_ = false;
    bool textIndexed_ = false;
    std::shared_ptr<StatementInterrupter> interrupter_;
};

}  // namespace haldra::journal
