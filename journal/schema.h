// The journal's tables, the same on the local file and on a server: one
// table of entries (exposures, runs and events of every station), and the
// profiles runs used, stored once by content. The schema has a version;
// opening a journal brings it up to the newest one, a step at a time, each
// step in its own transaction.
#pragma once

#include <optional>

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

namespace haldra::journal {

inline constexpr int kSchemaVersion = 10;
// The step from which a file keeps every version of its entries.
inline constexpr int kFirstVersionWithChain = 8;

// The SQL of a journal file (SQLite) or of the plant's server (PostgreSQL).
enum class Dialect { File, Server };
Dialect DialectOf(const QSqlDatabase& db);

// The columns of an entry, in the order they are written (the table also
// has the bookkeeping columns revision and change_seq).
QStringList EntryColumns();
// The columns an entry had when the journal began to chain its versions:
// the first ones of EntryColumns(). Those added since (who was signed in,
// when the station's service took the row) are hashed only when they hold
// a value (version_chain.h), so that every version written before them
// keeps its hash; and a schema step older than them names only these.
QStringList EarlierEntryColumns();
// The step that added the later columns to a file.
inline constexpr int kFirstVersionWithOperator = 10;

// The statements that take a journal from version - 1 to version.
QStringList MigrationTo(int version, Dialect dialect = Dialect::File);

// The file's trigram table (entries_text) or the server's trigram index is
// there to answer text searches.
bool HasTextIndex(QSqlDatabase& db);

// The journal's version: 0 when it has no journal tables yet; nothing when
// it cannot be read (error says why). A server's own version goes by other
// numbers (server_setup.h): read here it is kSchemaVersion while it may be
// read by this program, and more when it may not.
std::optional<int> SchemaVersion(QSqlDatabase& db, QString& error);

// Work of a step that SQL alone cannot do (hashing the rows a file held
// when it began to keep versions), run in the step's transaction after its
// statements; false with error undoes the step.
using StepHook = bool (*)(QSqlDatabase& db, int version, QString& error);

// Brings a journal file up to kSchemaVersion; false with error on failure
// (nothing of a failed step is kept). A journal newer than this program
// is refused, never changed. A server is set up by its owner instead
// (SetUpServer), never by a station.
bool Migrate(QSqlDatabase& db, QString& error, StepHook afterStep = nullptr);

}  // namespace haldra::journal
