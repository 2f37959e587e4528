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

inline constexpr int kSchemaVersion = 6;

// The SQL of a journal file (SQLite) or of the plant's server (PostgreSQL).
enum class Dialect { File, Server };
Dialect DialectOf(const QSqlDatabase& db);

// The columns of an entry, in the order they are written (the table also
// has the bookkeeping columns revision and change_seq).
QStringList EntryColumns();

// The statements that take a journal from version - 1 to version.
QStringList MigrationTo(int version, Dialect dialect = Dialect::File);

// The trigram index of the server's texts (file names, details, profiles)
// needs PostgreSQL's pg_trgm extension, which only a login with the right
// to make it in the database can add. A server without it keeps a journal
// all the same, its text searches reading every row; so the index is no
// step of the schema but made, where it can be, each time a station
// connects (nothing to do once it is there). False with why in words when
// the server has no such index.
bool EnsureServerTextIndex(QSqlDatabase& db, QString& why);

// The file's trigram table (entries_text) or the server's trigram index is
// there to answer text searches.
bool HasTextIndex(QSqlDatabase& db);

// The journal's version: 0 when it has no journal tables yet; nothing when
// it cannot be read (error says why).
std::optional<int> SchemaVersion(QSqlDatabase& db, QString& error);

// Brings the journal up to kSchemaVersion; false with error on failure
// (nothing of a failed step is kept). A journal newer than this program
// is refused, never changed.
bool Migrate(QSqlDatabase& db, QString& error);

}  // namespace haldra::journal
