// Reading the journal back: which rows a view or an export picks, the
// totals of those rows, the columns a listing has (the window's table, the
// CSV header and the JSON keys, one list) and the export itself, a row at a
// time so that a journal of millions of rows never sits in memory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QIODevice>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariantList>

#include "journal/entry.h"
#include "journal/server_address.h"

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

// SQL text and the values for its placeholders, to be bound in order.
struct BoundSql {
    QString sql;
    QVariantList values;
};
// Prepares, binds and runs it on query; false with query.lastError().
bool Exec(QSqlQuery& query, const BoundSql& statement);

// The SQL of a journal file (SQLite) or of the plant's server (PostgreSQL).
enum class Dialect { File, Server };
Dialect DialectOf(const QSqlDatabase& db);

// " WHERE …" (empty for no filter).
BoundSql WhereOf(const Filter& filter, Dialect dialect = Dialect::File);

enum class Order { NewestFirst, OldestFirst };

// Every column of the rows the filter picks, in the order given; ties keep
// the order the rows were first written. The order rides on an index of
// the entries table, so the first rows come without reading the rest.
BoundSql SelectOf(const Filter& filter, Order order, Dialect dialect = Dialect::File);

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
// The count and sums of Totals on one row.
BoundSql TotalsOf(const Filter& filter, Dialect dialect = Dialect::File);
// Zero totals and error set when the journal cannot be read.
Totals ReadTotals(QSqlDatabase& db, const Filter& filter, QString* error = nullptr);
// "3 exposures, total exposure time 0:01:02.5, total dose 12.5 J/cm², 4 J"
QString TotalsText(const Totals& totals);
// H:MM:SS.s, rounded to the tenth.
QString ClockDuration(std::int64_t ms);

// The faults of a status word in words, as the unit's fault events name
// them ("alarm, exposure fault"); empty when it shows none.

// 2026-12-16T21:04:05.123Z
QString IsoUtc(std::int64_t utcMs);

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
// A value as the window shows it: times local, durations in seconds to the
// tenth, a status word with its faults in words, a dose with its unit.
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
// error when the journal could not be read or out not written.
bool ExportRows(QSqlDatabase& db, const Filter& filter, Order order, ExportFormat format,
                QIODevice& out, QString& error);
// The same into a file that appears whole or not at all.
bool ExportToFile(QSqlDatabase& db, const Filter& filter, Order order, ExportFormat format,
                  const QString& path, QString& error);

// Where a journal is read from: this station's file, or the plant's server
// that the stations pass their rows on to.
struct JournalSource {
    QString file;
    std::optional<ServerAddress> server;  // read instead of the file when set
    // The file's path, or "server haldra@db.plant/journal".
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
    // journal", "the server … refused the connection", …) when it cannot
    // be read as a journal.
    bool Open();
    // The last Open found no file at the path.
    bool missing() const { return missing_; }
    const QString& error() const { return error_; }
    const JournalSource& source() const { return source_; }
    QSqlDatabase& database() { return db_; }

  private:
    bool Fail(const QString& why);
    bool OpenFile();
    bool OpenServer();
    bool CheckSchema();
    void Close();

    JournalSource source_;
    QString connectionName_;
    QSqlDatabase db_;
    QString error_;
    bool missing_ = false;
};

}  // namespace haldra::journal
