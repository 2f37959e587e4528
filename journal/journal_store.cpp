/*
 * Keeps the station's journal in an SQLite file and is the way other code reads and writes it.
 * Open readies a connection as writer or sender, migrating the schema and checking the file, and
 * must succeed before the other calls. Each write adds a hash-chained version with the next change
 * number and updates the entry's current row. The file also records, per server, how far it was
 * forwarded and which changes that server refused, and ReadChangesAfter hands out the versions
 * still to send. Every failure leaves its text in error_ and sets damaged_ when the file itself is
 * unreadable, which is how Open chooses NotAJournal over Failed.
 */
#include "journal/journal_store.h"

#include <algorithm>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include "journal/entry_sql.h"
#include "journal/process_identity.h"
#include "journal/schema.h"
#include "journal/version_chain.h"

namespace haldra::journal {

namespace {

// SQLite's own codes for "file is not a database" and "malformed".
constexpr int kSqliteCorrupt = 11;
constexpr int kSqliteNotADatabase = 26;

// The low byte of an extended SQLite code is its primary code: an extended code of 11 + 256 = 267
// masks to 11 and counts as corrupt.
bool Damaged(const QSqlError& error) {
    const int code = error.nativeErrorCode().toInt() & 0xFF;
    return code == kSqliteCorrupt || code == kSqliteNotADatabase;
}

// The current row of an entry: the version just added, by its change.
QString UpsertStatement() {
    const QStringList columns = EntryColumns();
    QStringList marks;
    marks.fill("?", columns.size());
    // The value marks are one per entry column plus two, for revision and change_seq. With three
    // columns this gives "(a, b, c, revision, change_seq) VALUES (?, ?, ?, ?, ?)", so WriteVersion
    // must bind the entry's values first, then revision, then seq.
    return "INSERT INTO entries (" + columns.join(", ") + ", revision, change_seq) VALUES (" +
           marks.join(", ") + ", ?, ?) ON CONFLICT (id) DO UPDATE SET " + EntryUpdates() +
           ", revision = excluded.revision, change_seq = excluded.change_seq";
}

}  // namespace

// Nothing is opened here: Open does that, under the given connection name.
JournalStore::JournalStore(QString path, QString connectionName)
    : path_(std::move(path)), connectionName_(std::move(connectionName)) {}

JournalStore::~JournalStore() {
    Close();
}

void JournalStore::Close() {
    CloseConnection(db_, connectionName_);
    open_ = false;
}

// For problems that are not SQLite's own, so they never mark the file damaged.
bool JournalStore::Fail(const QString& what) {
    error_ = what;
    damaged_ = false;
    return false;
}

// Used on SQLite errors: damaged_ follows the error's code, for Open to report NotAJournal.
bool JournalStore::FailOn(const QSqlError& error) {
    error_ = error.text();
    damaged_ = Damaged(error);
    return false;
}

JournalStore::OpenResult JournalStore::Open(Role role) {
    // Closed first, so that a second Open under the same connection name replaces the first
    // connection.
    Close();
    damaged_ = false;
    const QFileInfo info(path_);
    // A sender never makes the file: a missing file waits for the writer's first row.
    if (role == Role::Sender && !info.isFile()) {
        Fail("not made yet");
        return OpenResult::NotMadeYet;
    }
    if (info.isDir()) {
        Fail("a folder is where the journal file should be");
        return OpenResult::Failed;
    }
    // Only the writer gets this far without a file, so only it makes the folder, and SQLite makes
    // the file on open.
    if (!QDir().mkpath(info.absolutePath())) {
        Fail("its folder " + info.absolutePath() + " cannot be made");
        return OpenResult::Failed;
    }
    db_ = QSqlDatabase::addDatabase("QSQLITE", connectionName_);
    db_.setDatabaseName(path_);
    // Another program holding the file is waited for a little, then the
    // write is tried again later: it never blocks for long.
    db_.setConnectOptions("QSQLITE_BUSY_TIMEOUT=2000");
    if (!db_.open()) {
        FailOn(db_.lastError());
        Close();
        return OpenResult::Failed;
    }
    // Once set, the file keeps WAL mode: a connection to a journal already
    // made leaves it be, as setting it waits for no other connection.
    QSqlQuery pragma(db_);
    if ((role == Role::Writer && !pragma.exec("PRAGMA journal_mode = WAL")) ||
        !pragma.exec(role == Role::Writer ? "PRAGMA synchronous = FULL"
                                          : "PRAGMA synchronous = NORMAL")) {
        FailOn(pragma.lastError());
        Close();
        // A file that is not a database fails on its first statement here, which damaged_ turns
        // into NotAJournal.
        return damaged_ ? OpenResult::NotAJournal : OpenResult::Failed;
    }
    QString error;
    const std::optional<int> version = SchemaVersion(db_, error);
    // Version 0 with no tables is a new, empty file, which is migrated below; version 0 with
    // tables is some other program's database.
    if (version && *version == 0 && !db_.tables().isEmpty()) {
        Fail("the file holds a database that is not a journal");
        Close();
        return OpenResult::Failed;
    }
    // A sender never migrates: a file of another schema version is left for the writer and treated
    // as not made yet.
    if (role == Role::Sender && version && *version != kSchemaVersion) {
        Fail("not made yet");
        Close();
        return OpenResult::NotMadeYet;
    }
    if (!version || !Migrate(db_, error, &StartChain)) {
        error_ = error;
        // Migrate reports only in text, so damage is also recognised from SQLite's wording in that
        // text.
        damaged_ = Damaged(db_.lastError()) || error.contains("malformed") ||
                   error.contains("not a database");
        Close();
        return damaged_ ? OpenResult::NotAJournal : OpenResult::Failed;
    }
    // Damage inside the file shows only when a read reaches it: found now,
    // the file is set aside before more rows go into it.
    if (role == Role::Writer && !CheckIntact()) {
        Close();
        return damaged_ ? OpenResult::NotAJournal : OpenResult::Failed;
    }
    // Kept for the hashes of the versions WriteVersion adds; a file without one does not open.
    const std::optional<QString> installation = InstallationId();
    if (!installation) {
        Close();
        return OpenResult::Failed;
    }
    installation_ = *installation;
    open_ = true;
    error_.clear();
    return OpenResult::Opened;
}

// quick_check(1) reports at most one problem; "ok" gives an empty result, and a check that cannot
// run gives its error text.
QString DamageFound(QSqlDatabase& db) {
    QSqlQuery check(db);
    if (!check.exec("PRAGMA quick_check(1)")) {
        return check.lastError().text();
    }
    if (check.next() && check.value(0).toString() == "ok") {
        return {};
    }
    // Its report comes on several lines; it is told on one.
    return check.value(0).toString().simplified();
}

bool JournalStore::CheckIntact() {
    const QString found = DamageFound(db_);
    if (found.isEmpty()) {
        return true;
    }
    // damaged_ is set so that Open returns NotAJournal and the file can be set aside.
    error_ = "the journal file is damaged: " + found;
    damaged_ = true;
    return false;
}

// The query must already be prepared and bound; on any failure the transaction is rolled back and
// the error kept.
bool JournalStore::RunInTransaction(QSqlQuery& query) {
    if (!db_.transaction()) {
        return FailOn(db_.lastError());
    }
    if (!query.exec()) {
        FailOn(query.lastError());
        db_.rollback();
        return false;
    }
    if (!db_.commit()) {
        FailOn(db_.lastError());
        db_.rollback();
        return false;
    }
    return true;
}

bool JournalStore::Write(const Entry& entry) {
    return WriteVersion(entry, std::nullopt);
}

// With onlyIf, the version is written only while the entry's current outcome is that one; an entry
// not there yet is skipped too. A skip still commits and returns true.
bool JournalStore::WriteVersion(const Entry& entry, std::optional<Outcome> onlyIf) {
    // The write lock first: the chain's head and the entry's revision are
    // read and the version added after them with no other program's write
    // between (two programs may write one file).
    QSqlQuery begin(db_);
    if (!begin.exec("BEGIN IMMEDIATE")) {
        return FailOn(begin.lastError());
    }
    QSqlError failure;
    bool skipped = false;
    {
        // The head is the last row of the versions' tree and the revision
        // one row by its key: a write reads two rows, never the chain.
        QSqlQuery head(db_);
        QSqlQuery current(db_);
        QSqlQuery version(db_);
        QSqlQuery upsert(db_);
        // A row put into entries by other means than this (a bulk load)
        // took a change number too: the next is after both, and the chain
        // shows the gap.
        bool done = head.exec(
                        "SELECT v.change_seq, v.hash, (SELECT MAX(change_seq) FROM entries) FROM "
                        "(SELECT 1) LEFT JOIN (SELECT change_seq, hash FROM entry_versions ORDER "
                        "BY change_seq DESC LIMIT 1) AS v") &&
                    current.prepare("SELECT revision, outcome FROM entries WHERE id = ?");
        // The left join from (SELECT 1) always yields one row, with nulls when nothing is there,
        // so an empty file starts at change 1 after kChainStart. With versions up to 41 and an
        // entry at 45, the next change is 46.
        std::int64_t seq = 1;
        QString prev = kChainStart;
        if (done && head.next()) {
            seq = std::max(head.value(0).toLongLong(), head.value(2).toLongLong()) + 1;
            prev = head.value(1).isNull() ? kChainStart : head.value(1).toString();
        }
        const QVariantList values = EntryValues(entry);
        std::int64_t revision = 1;
        if (done) {
            // The first of the entry's values is its id.
            current.addBindValue(values.value(0));
            done = current.exec();
        }
        if (done && current.next()) {
            // An entry's first version is revision 1; each later one is one more than the current
            // row's.
            revision = current.value(0).toLongLong() + 1;
            skipped = onlyIf &&
                      current.value(1).toString() != QString::fromUtf8(OutcomeName(*onlyIf).data());
        } else if (done) {
            skipped = onlyIf.has_value();
        }
        done = done && !skipped && version.prepare(VersionInsertStatement()) &&
               upsert.prepare(UpsertStatement());
        if (done) {
            // The hash takes in the previous head's hash, so each version links to the one before
            // it.
            const QString hash = VersionHash(installation_, seq, revision, values, prev);
            for (const QVariant& value : values) {
                version.addBindValue(value);
                upsert.addBindValue(value);
            }
            version.addBindValue(static_cast<qlonglong>(revision));
            version.addBindValue(static_cast<qlonglong>(seq));
            version.addBindValue(prev);
            version.addBindValue(hash);
            upsert.addBindValue(static_cast<qlonglong>(revision));
            upsert.addBindValue(static_cast<qlonglong>(seq));
            done = version.exec() && upsert.exec();
        }
        if (done || skipped) {
            // The reads are ended so that none is still pending when the transaction commits.
            head.finish();
            current.finish();
            if (db_.commit()) {
                return true;
            }
            failure = db_.lastError();
        } else {
            // The first of the four queries that holds an error is the one told.
            failure = head.lastError().isValid()      ? head.lastError()
                      : current.lastError().isValid() ? current.lastError()
                      : version.lastError().isValid() ? version.lastError()
                                                      : upsert.lastError();
        }
    }
    FailOn(failure);
    db_.rollback();
    return false;
}

// A profile is never replaced: an id already there keeps its first text.
bool JournalStore::Write(const StoredProfile& profile) {
    QSqlQuery query(db_);
    if (!query.prepare(
            "INSERT INTO profiles (id, text) VALUES (?, ?) ON CONFLICT (id) DO NOTHING")) {
        return FailOn(query.lastError());
    }
    query.addBindValue(QString::fromStdString(profile.id));
    query.addBindValue(QString::fromStdString(profile.text));
    return RunInTransaction(query);
}

// Entries left in progress by this host whose process is no longer running become Interrupted,
// each through a new version.
bool JournalStore::MarkInterrupted(const std::string& host) {
    QSqlQuery find(db_);
    find.prepare(
        "SELECT id, process_id, process_start FROM entries WHERE outcome = ? AND station = ?");
    find.addBindValue(QString::fromUtf8(OutcomeName(Outcome::InProgress).data()));
    find.addBindValue(QString::fromStdString(host));
    if (!find.exec()) {
        return FailOn(find.lastError());
    }
    QStringList orphans;
    while (find.next()) {
        // An entry whose recorded process is still running is left as it is.
        if (!SameProcessRunning(find.value(1).toLongLong(),
                                find.value(2).toString().toStdString())) {
            orphans << find.value(0).toString();
        }
    }
    // Its read must end before the writes: a read held open could not
    // become a write once another connection has written the file.
    find.finish();
    for (const QString& id : orphans) {
        QSqlQuery read(db_);
        read.prepare("SELECT * FROM entries WHERE id = ?");
        read.addBindValue(id);
        if (!read.exec()) {
            return FailOn(read.lastError());
        }
        // A row gone since it was found is passed over.
        if (!read.next()) {
            continue;
        }
        Entry entry = EntryFromRecord(read.record());
        read.finish();
        entry.outcome = Outcome::Interrupted;
        // Another program may have ended it since it was found.
        if (!WriteVersion(entry, Outcome::InProgress)) {
            return false;
        }
    }
    return true;
}

// No row for the server yields 0: nothing was forwarded, and every change waits.
std::optional<std::int64_t> JournalStore::ForwardedUpTo(const QString& server) {
    QSqlQuery query(db_);
    query.prepare("SELECT up_to_change FROM forwarded WHERE server = ?");
    query.addBindValue(server);
    if (!query.exec()) {
        FailOn(query.lastError());
        return std::nullopt;
    }
    return query.next() ? query.value(0).toLongLong() : 0;
}

bool JournalStore::SetForwardedUpTo(const QString& server, std::int64_t change) {
    // Never backwards: two programs may forward the same file.
    QSqlQuery query(db_);
    query.prepare(
        "INSERT INTO forwarded (server, up_to_change) VALUES (?, ?) ON CONFLICT (server) DO "
        "UPDATE SET up_to_change = MAX(forwarded.up_to_change, excluded.up_to_change)");
    query.addBindValue(server);
    query.addBindValue(static_cast<qlonglong>(change));
    return RunInTransaction(query);
}

// Unlike SetForwardedUpTo this may move backwards, so that a server holding fewer rows than it
// acknowledged gets them again.
bool JournalStore::ResetForwardedTo(const QString& server, std::int64_t change) {
    QSqlQuery query(db_);
    query.prepare(
        "INSERT INTO forwarded (server, up_to_change) VALUES (?, ?) ON CONFLICT (server) DO "
        "UPDATE SET up_to_change = excluded.up_to_change");
    query.addBindValue(server);
    query.addBindValue(static_cast<qlonglong>(change));
    return RunInTransaction(query);
}

std::optional<QString> JournalStore::InstallationId() {
    QSqlQuery query(db_);
    // The first row is the installation's id; a table with no rows fails as a file with no id.
    if (!query.exec("SELECT id FROM installation") || !query.next()) {
        query.lastError().isValid() ? FailOn(query.lastError())
                                    : Fail("the journal file has no installation id");
        return std::nullopt;
    }
    return query.value(0).toString();
}

std::optional<std::int64_t> JournalStore::CountChangesAfter(std::int64_t change,
                                                            const QString& server) {
    QSqlQuery query(db_);
    // Changes this server refused for good are not counted as waiting for it.
    query.prepare(
        "SELECT COUNT(*) FROM entry_versions v WHERE change_seq > ? AND NOT EXISTS "
        "(SELECT 1 FROM refused r WHERE r.server = ? AND r.change_seq = v.change_seq)");
    query.addBindValue(static_cast<qlonglong>(change));
    query.addBindValue(server);
    if (!query.exec() || !query.next()) {
        FailOn(query.lastError());
        return std::nullopt;
    }
    return query.value(0).toLongLong();
}

bool JournalStore::SetRefusedAside(const QString& server, std::int64_t change,
                                   const QString& reason, std::int64_t utcMs) {
    QSqlQuery query(db_);
    // A row that conflicts with one already there is left as it was, and the call still succeeds.
    query.prepare(
        "INSERT INTO refused (change_seq, server, reason, refused_utc_ms) VALUES (?, ?, ?, ?) "
        "ON CONFLICT DO NOTHING");
    query.addBindValue(static_cast<qlonglong>(change));
    query.addBindValue(server);
    query.addBindValue(reason);
    query.addBindValue(static_cast<qlonglong>(utcMs));
    return RunInTransaction(query);
}

std::optional<std::int64_t> JournalStore::CountRefused(const QString& server) {
    QSqlQuery query(db_);
    query.prepare("SELECT COUNT(*) FROM refused WHERE server = ?");
    query.addBindValue(server);
    if (!query.exec() || !query.next()) {
        FailOn(query.lastError());
        return std::nullopt;
    }
    return query.value(0).toLongLong();
}

std::optional<std::vector<Change>> JournalStore::ReadChangesAfter(std::int64_t change, int limit,
                                                                  const QString& server) {
    QSqlQuery query(db_);
    query.setForwardOnly(true);
    // Every version, so that the server holds the whole chain.
    query.prepare("SELECT " + EntryColumns().join(", ") +
                  ", revision, change_seq, prev_hash, hash FROM entry_versions v WHERE change_seq "
                  "> ? AND NOT EXISTS (SELECT 1 FROM refused r WHERE r.server = ? AND "
                  "r.change_seq = v.change_seq) ORDER BY change_seq LIMIT ?");
    query.addBindValue(static_cast<qlonglong>(change));
    query.addBindValue(server);
    query.addBindValue(limit);
    if (!query.exec()) {
        FailOn(query.lastError());
        return std::nullopt;
    }
    std::vector<Change> changes;
    while (query.next()) {
        const QSqlRecord record = query.record();
        changes.push_back({EntryFromRecord(record), record.value("revision").toLongLong(),
                           record.value("change_seq").toLongLong(),
                           record.value("prev_hash").toString(), record.value("hash").toString()});
    }
    return changes;
}

std::vector<Entry> JournalStore::ReadAll() {
    std::vector<Entry> entries;
    QSqlQuery query(db_);
    // On failure the result is empty, as for an empty journal; only the error tells them apart.
    if (!query.exec("SELECT * FROM entries ORDER BY started_utc_ms, rowid")) {
        FailOn(query.lastError());
        return entries;
    }
    while (query.next()) {
        entries.push_back(EntryFromRecord(query.record()));
    }
    return entries;
}

std::optional<StoredProfile> JournalStore::ReadProfile(const std::string& id) {
    QSqlQuery query(db_);
    query.prepare("SELECT id, text FROM profiles WHERE id = ?");
    query.addBindValue(QString::fromStdString(id));
    // A failing query and a missing profile both give nullopt, and neither sets the error.
    if (!query.exec() || !query.next()) {
        return std::nullopt;
    }
    return StoredProfile{query.value(0).toString().toStdString(),
                         query.value(1).toString().toStdString()};
}

// Renames the file beside itself with ".damaged-" and a UTC stamp, adding "-1" up to "-99" while
// the name is taken. Gives the new path, or empty when the rename fails or every name is taken.
QString SetAside(const QString& path, std::int64_t utcMs) {
    const QString stamp =
        QDateTime::fromMSecsSinceEpoch(utcMs, Qt::UTC).toString("yyyyMMdd'T'HHmmss'Z'");
    for (int n = 0; n < 100; ++n) {
        const QString target =
            path + ".damaged-" + stamp + (n == 0 ? QString() : "-" + QString::number(n));
        if (QFileInfo::exists(target)) {
            continue;
        }
        // A failing rename gives up at once instead of trying the next name.
        if (!QFile::rename(path, target)) {
            return {};
        }
        // The file's write-ahead log and index belong to it.
        for (const char* suffix : {"-wal", "-shm"}) {
            if (QFileInfo::exists(path + suffix)) {
                // These renames are not checked: the main file is already moved.
                QFile::rename(path + suffix, target + suffix);
            }
        }
        return target;
    }
    return {};
}

}  // namespace haldra::journal
