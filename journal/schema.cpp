#include "journal/schema.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

namespace haldra::journal {

namespace {

// 64-bit integers and double precision: the same types on both backends.
const char* const kEntriesV1 = R"(CREATE TABLE entries (
    id TEXT PRIMARY KEY,
    kind TEXT NOT NULL,
    station TEXT NOT NULL,
    os_user TEXT NOT NULL,
    process_id BIGINT,
    port TEXT,
    firmware TEXT,
    lamp_type TEXT,
    lamp_hours BIGINT,
    started_utc_ms BIGINT NOT NULL,
    ended_utc_ms BIGINT,
    outcome TEXT NOT NULL,
    status_word BIGINT,
    set_tenths BIGINT,
    intensity_mode TEXT,
    setpoint DOUBLE PRECISION,
    max_output DOUBLE PRECISION,
    light_guide_mm DOUBLE PRECISION,
    measured_ms BIGINT,
    dose DOUBLE PRECISION,
    intensity_reading DOUBLE PRECISION,
    run_id TEXT,
    step BIGINT,
    cycle BIGINT,
    profile_id TEXT,
    file_name TEXT,
    cycles_planned BIGINT,
    cycles_completed BIGINT,
    detail TEXT
))";

// Every version of an entry (version_chain.h), keyed by its change: the
// entry's columns, its revision, and the hashes of the chain.
const char* const kVersionsV8 = R"(CREATE TABLE entry_versions (
    change_seq INTEGER PRIMARY KEY,
    id TEXT NOT NULL,
    kind TEXT NOT NULL,
    station TEXT NOT NULL,
    os_user TEXT NOT NULL,
    process_id BIGINT,
    port TEXT,
    firmware TEXT,
    lamp_type TEXT,
    lamp_hours BIGINT,
    started_utc_ms BIGINT NOT NULL,
    ended_utc_ms BIGINT,
    outcome TEXT NOT NULL,
    status_word BIGINT,
    set_tenths BIGINT,
    intensity_mode TEXT,
    setpoint DOUBLE PRECISION,
    max_output DOUBLE PRECISION,
    light_guide_mm DOUBLE PRECISION,
    measured_ms BIGINT,
    dose DOUBLE PRECISION,
    intensity_reading DOUBLE PRECISION,
    run_id TEXT,
    step BIGINT,
    cycle BIGINT,
    profile_id TEXT,
    file_name TEXT,
    cycles_planned BIGINT,
    cycles_completed BIGINT,
    detail TEXT,
    accepted_utc_ms BIGINT,
    utc_offset_min BIGINT,
    adapter_serial TEXT,
    asset TEXT,
    process_start TEXT,
    revision BIGINT NOT NULL,
    prev_hash TEXT NOT NULL,
    hash TEXT NOT NULL,
    UNIQUE (id, revision)
))";

bool Exec(QSqlDatabase& db, const QString& statement, QString& error) {
    QSqlQuery query(db);
    if (!query.exec(statement)) {
        error = query.lastError().text();
        return false;
    }
    return true;
}

// A file's rows with a text to search for: the trigram table holds only
// those, keyed by change_seq, which (unlike the rowid, which VACUUM may
// renumber) is the row's own value and unique in the file.
QString HasText(const char* row) {
    return QString(
               "%1.change_seq IS NOT NULL AND (COALESCE(%1.file_name, '') <> '' OR "
               "COALESCE(%1.detail, '') <> '')")
        .arg(row);
}

QStringList FileTextIndex() {
    // Without content of its own (content=''): the texts stay in entries
    // alone, the table keeps their trigrams. A row is taken out of it with
    // the texts it was put in with, which the triggers have at hand.
    const QString remove =
        "INSERT INTO entries_text (entries_text, rowid, file_name, detail) SELECT 'delete', "
        "old.change_seq, old.file_name, old.detail WHERE " +
        HasText("old") + ";";
    const QString add =
        "INSERT INTO entries_text (rowid, file_name, detail) SELECT new.change_seq, "
        "new.file_name, new.detail WHERE " +
        HasText("new") + ";";
    return {
        "CREATE VIRTUAL TABLE entries_text USING fts5(file_name, detail, content='', "
        "tokenize='trigram')",
        "INSERT INTO entries_text (rowid, file_name, detail) SELECT change_seq, file_name, "
        "detail FROM entries WHERE " +
            HasText("entries"),
        "CREATE TRIGGER entries_text_insert AFTER INSERT ON entries BEGIN " + add + " END",
        // Every write of a row gives it a new change_seq.
        "CREATE TRIGGER entries_text_update AFTER UPDATE OF change_seq, file_name, detail ON "
        "entries BEGIN " +
            remove + " " + add + " END",
        "CREATE TRIGGER entries_text_delete AFTER DELETE ON entries BEGIN " + remove + " END",
    };
}

}  // namespace

QStringList EntryColumns() {
    return {"id",
            "kind",
            "station",
            "os_user",
            "process_id",
            "port",
            "firmware",
            "lamp_type",
            "lamp_hours",
            "started_utc_ms",
            "ended_utc_ms",
            "outcome",
            "status_word",
            "set_tenths",
            "intensity_mode",
            "setpoint",
            "max_output",
            "light_guide_mm",
            "measured_ms",
            "dose",
            "intensity_reading",
            "run_id",
            "step",
            "cycle",
            "profile_id",
            "file_name",
            "cycles_planned",
            "cycles_completed",
            "detail",
            "accepted_utc_ms",
            "utc_offset_min",
            "adapter_serial",
            "asset",
            "process_start",
            "operator_name",
            "received_utc_ms"};
}

QStringList EarlierEntryColumns() {
    return EntryColumns().mid(0, EntryColumns().indexOf("operator_name"));
}

Dialect DialectOf(const QSqlDatabase& db) {
    return db.driverName() == "QPSQL" ? Dialect::Server : Dialect::File;
}

QStringList MigrationTo(int version, Dialect dialect) {
    switch (version) {
        case 1:
            return {"CREATE TABLE journal_schema (version BIGINT NOT NULL)",
                    "INSERT INTO journal_schema (version) VALUES (0)",
                    "CREATE TABLE profiles (id TEXT PRIMARY KEY, text TEXT NOT NULL)", kEntriesV1};
        case 2:
            // The window lists newest first and filters by time, kind and
            // outcome; a million rows must not be read to do it.
            return {"CREATE INDEX entries_by_time ON entries (started_utc_ms)",
                    "CREATE INDEX entries_by_kind ON entries (kind, started_utc_ms)",
                    "CREATE INDEX entries_by_outcome ON entries (outcome, started_utc_ms)",
                    "CREATE INDEX entries_by_run ON entries (run_id)"};
        case 3:
            // The totals of a filter read this index alone, never the rows.
            return {
                "CREATE INDEX entries_totals ON entries (kind, started_utc_ms, outcome, "
                "measured_ms, set_tenths, intensity_mode, dose)"};
        case 4:
            // What the central journal needs. A row's revision grows with each
            // write, so that a server never takes an older version over a
            // newer one however often a row is sent. change_seq orders the
            // writes of this file (a server leaves it empty), and forwarded
            // keeps, for each server, the last change it has acknowledged.
            // Rows already kept are numbered in the order they started.
            return {"ALTER TABLE entries ADD COLUMN revision BIGINT NOT NULL DEFAULT 1",
                    "ALTER TABLE entries ADD COLUMN change_seq BIGINT",
                    "UPDATE entries SET change_seq = numbered.seq FROM (SELECT id, ROW_NUMBER() "
                    "OVER (ORDER BY started_utc_ms, id) AS seq FROM entries) AS numbered "
                    "WHERE entries.id = numbered.id",
                    "CREATE INDEX entries_by_change ON entries (change_seq)",
                    "CREATE TABLE forwarded (server TEXT PRIMARY KEY, up_to_change BIGINT NOT "
                    "NULL)"};
        case 5:
            // Which unit, by its adapter and the station's name for it;
            // times a reader can place; the command's time beside the
            // shutter's; and what tells a process from a later one with
            // its id.
            return {"ALTER TABLE entries ADD COLUMN accepted_utc_ms BIGINT",
                    "ALTER TABLE entries ADD COLUMN utc_offset_min BIGINT",
                    "ALTER TABLE entries ADD COLUMN adapter_serial TEXT",
                    "ALTER TABLE entries ADD COLUMN asset TEXT",
                    "ALTER TABLE entries ADD COLUMN process_start TEXT"};
        case 6: {
            // Text searches that need not read every row. A search also
            // finds the rows of the runs whose profile holds the text: the
            // few hundred profiles are looked through, then their rows
            // found by this index (rows of no profile hold '', left out).
            // A file keeps the trigrams of its texts in a full-text table
            // that triggers keep in step with the rows; a server has its
            // trigram indexes where it can (EnsureServerTextIndex).
            QStringList statements = {
                "CREATE INDEX entries_by_profile ON entries (profile_id) WHERE profile_id <> ''"};
            if (dialect == Dialect::File) {
                statements += FileTextIndex();
            }
            return statements;
        }
        case 7:
            // This installation's own id, made once: sent with every row,
            // it lets a server say how far it holds this station's rows
            // whatever the station's name or the file's history. A
            // server has no such table.
            if (dialect == Dialect::Server) {
                return {};
            }
            return {"CREATE TABLE installation (id TEXT NOT NULL)",
                    "INSERT INTO installation (id) VALUES ('" +
                        QUuid::createUuid().toString(QUuid::WithoutBraces) + "')"};
        case 8:
            // Every version of every entry kept, each hashed with the one
            // written before it (version_chain.h): the record a person
            // editing entries cannot quietly change. The rows already kept
            // become the chain's first versions (the store's StartChain,
            // in this step's transaction); chain_start says where it began
            // and how many it took as they stood. A server keeps its
            // versions by its own setup.
            if (dialect == Dialect::Server) {
                return {};
            }
            return {kVersionsV8,
                    // Not a lock against a person who can write the file
                    // (they can drop these), but nothing of the program's,
                    // nor a slip in a shell, changes a version.
                    "CREATE TRIGGER entry_versions_kept_update BEFORE UPDATE ON entry_versions "
                    "BEGIN SELECT RAISE(ABORT, 'versions of the journal are never changed'); END",
                    "CREATE TRIGGER entry_versions_kept_delete BEFORE DELETE ON entry_versions "
                    "BEGIN SELECT RAISE(ABORT, 'versions of the journal are never removed'); END",
                    "CREATE TABLE chain_start (first_change BIGINT NOT NULL, taken_rows BIGINT "
                    "NOT NULL, started_utc_ms BIGINT NOT NULL)",
                    "INSERT INTO chain_start (first_change, taken_rows, started_utc_ms) SELECT "
                    "COALESCE(MAX(change_seq), 0), COUNT(*), CAST(strftime('%s', 'now') AS "
                    "INTEGER) * 1000 FROM entries"};
        case 9:
            // Versions a server refused for good (a constraint or a trigger
            // of its own, not a lost connection), set aside with its reason
            // so that the rows behind them go on. A server has no such
            // table.
            if (dialect == Dialect::Server) {
                return {};
            }
            return {
                "CREATE TABLE refused (change_seq BIGINT NOT NULL, server TEXT NOT NULL, "
                "reason TEXT NOT NULL, refused_utc_ms BIGINT NOT NULL, PRIMARY KEY (server, "
                "change_seq))"};
        case 10:
            // Who was signed in at a shared station, beside the account
            // the program ran as; and when the station's journal service
            // took the row, by its own clock. A server gets them by its
            // own setup.
            if (dialect == Dialect::Server) {
                return {};
            }
            return {"ALTER TABLE entries ADD COLUMN operator_name TEXT",
                    "ALTER TABLE entries ADD COLUMN received_utc_ms BIGINT",
                    "ALTER TABLE entry_versions ADD COLUMN operator_name TEXT",
                    "ALTER TABLE entry_versions ADD COLUMN received_utc_ms BIGINT"};
        default:
            return {};
    }
}

std::optional<int> SchemaVersion(QSqlDatabase& db, QString& error) {
    const QStringList tables = db.tables();
    if (db.lastError().isValid()) {
        error = db.lastError().text();
        return std::nullopt;
    }
    if (!tables.contains("journal_schema")) {
        return 0;
    }
    QSqlQuery query(db);
    if (!query.exec("SELECT version FROM journal_schema") || !query.next()) {
        error = query.lastError().isValid() ? query.lastError().text()
                                            : QString("the journal has no schema version");
        return std::nullopt;
    }
    return query.value(0).toInt();
}

bool Migrate(QSqlDatabase& db, QString& error, StepHook afterStep) {
    // Each step reads the version inside its own transaction, which on a
    // file takes the write lock first: two programs opening a new journal
    // at once take turns, and the second finds the first one's work done.
    const Dialect dialect = DialectOf(db);
    const bool file = dialect == Dialect::File;
    while (true) {
        QSqlQuery begin(db);
        if (file ? !begin.exec("BEGIN IMMEDIATE") : !db.transaction()) {
            error = file ? begin.lastError().text() : db.lastError().text();
            return false;
        }
        const std::optional<int> found = SchemaVersion(db, error);
        if (found && *found > kSchemaVersion) {
            error = QString(
                        "the journal was written by a newer program (schema %1; this "
                        "program knows up to %2)")
                        .arg(*found)
                        .arg(kSchemaVersion);
        }
        bool done = found && *found <= kSchemaVersion;
        const int version = found ? *found + 1 : 0;
        if (done && version <= kSchemaVersion) {
            for (const QString& statement : MigrationTo(version, dialect)) {
                done = done && Exec(db, statement, error);
            }
            if (afterStep) {
                done = done && afterStep(db, version, error);
            }
            QSqlQuery setVersion(db);
            done = done && setVersion.prepare("UPDATE journal_schema SET version = ?");
            setVersion.addBindValue(version);
            if (done && !setVersion.exec()) {
                error = setVersion.lastError().text();
                done = false;
            }
        }
        if (!done) {
            db.rollback();
            return false;
        }
        if (!db.commit()) {
            error = db.lastError().text();
            db.rollback();
            return false;
        }
        if (version > kSchemaVersion) {
            return true;
        }
    }
}

bool HasTextIndex(QSqlDatabase& db) {
    QSqlQuery query(db);
    const bool asked =
        DialectOf(db) == Dialect::File
            ? query.exec("SELECT 1 FROM sqlite_master WHERE name = 'entries_text'")
            : query.exec(
                  "SELECT 1 FROM pg_indexes WHERE tablename = 'entries' AND indexname IN "
                  "('entries_file_name_trgm', 'entries_detail_trgm') HAVING COUNT(*) = 2");
    return asked && query.next();
}

}  // namespace haldra::journal
