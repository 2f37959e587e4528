// The plant's server is set up by its database's owner, never by a
// station: one list of steps, each taking the server's schema one version
// further, that `haldra-cli --setup-server` runs and that is also written
// out as the SQL file the package ships (ServerSetupSql), so that the two
// can never differ. Steps add (roles, tables, columns, indexes, grants),
// but for version 4, which moves entry_versions to a partitioned table;
// each statement waits under a second for a lock and is tried again, so
// that the stations' writes and the readers are never queued behind it for
// long, and an index on a table that may hold rows is built concurrently.
//
// What the setup makes: the owner role haldra_owner (no login) owning
// every object; haldra_station, whose members may only add versions of
// rows; haldra_reader, whose members may only read. Stations insert into
// entry_versions, where every version of an entry is kept, stamped with the
// server's time and the login that wrote it; entries, the table readers
// query, holds the newest version of each and is kept by a trigger that
// runs as the owner. Stations also add reports of the rows they hold that
// the server has not (station_reports), which the view station_health
// shows with each installation's last version received.
//
// From version 4 entry_versions is partitioned by the calendar month (UTC)
// of each version's start, so that an old month is archived by detaching
// it rather than by deleting its rows; every run makes the months ahead.
// A server holding rows is brought over beside its old table while the
// stations go on writing (ServerSetupSteps, version 4).
#pragma once

#include <optional>
#include <vector>

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

namespace haldra::journal {

// The server schema this program writes and reads. The server keeps its
// own version and the oldest one that may still write or read it.
inline constexpr int kServerSchemaVersion = 6;
// The oldest server this program still sends its rows to: version 2 lacks
// only the stations' reports, which are then left out until its owner
// brings it up to date; version 3 differs from 4 only in how the server
// stores the versions (a station's insert, ON CONFLICT DO NOTHING without
// naming a key, is the same on both).
inline constexpr int kOldestServerThisWrites = 2;
inline constexpr int kFirstServerWithReports = 3;
// Rows with who was signed in at a station, or when its journal service
// took them, wait at the station for a server of this version: an older
// one has no columns for them, and would hold versions whose hashes it
// could not check.
inline constexpr int kFirstServerWithOperator = 6;

struct SetupStatement {
    enum class Run {
        // In a transaction of its own, with a short lock time-out, retried.
        Once,
        // CREATE INDEX CONCURRENTLY, outside any transaction: index names
        // the index, which is left alone when already there and valid.
        Concurrently,
        // Outside any transaction, since it commits as it goes (a
        // procedure copying rows in batches); tried again as Once is.
        Outside,
    };
    Run run = Run::Once;
    QString sql;
    QString index{};
    // What it does, in words, for an error; the start of sql when empty.
    QString what{};
};

struct SetupStep {
    int version;       // what the server's schema is once the step is done
    const char* what;  // in words, for the owner
    std::vector<SetupStatement> statements;
};

// Every step, oldest first.
const std::vector<SetupStep>& ServerSetupSteps();

// The same steps as one SQL file for psql (packaging/server-setup.sql).
QString ServerSetupSql();

struct SetupOptions {
    // The version to bring the server to; an older one only to make a
    // server as an earlier program left it.
    int upTo = kServerSchemaVersion;
    // How often a statement that gave up waiting for a lock is tried, a
    // second apart, before the setup stops.
    int lockTries = 10;
};

// Runs what the server lacks on db, connected as a login that may create
// roles and objects. said gets a line for each thing done (or that nothing
// was); false with error when a step failed (what was done before stays,
// and running the setup again goes on from there).
bool SetUpServer(QSqlDatabase& db, QStringList& said, QString& error,
                 const SetupOptions& options = {});

// The server's schema version, the oldest a station must have to write
// to it and the oldest a reader must have to read it; nothing when the
// server has no journal yet (error empty) or it could not be read.
struct ServerSchema {
    int version = 0;
    int oldestWriter = 0;
    int oldestReader = 0;
};
std::optional<ServerSchema> ReadServerSchema(QSqlDatabase& db, QString& error);

// When the database does not keep its texts in UTF-8, why in words.
QString ServerEncodingProblem(QSqlDatabase& db);

}  // namespace haldra::journal
