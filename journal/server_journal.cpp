#include "journal/server_journal.h"

#include <QDebug>
#include <QSqlQuery>

#include "journal/entry_sql.h"
#include "journal/schema.h"

namespace haldra::journal {

namespace {

// A row is taken only in a newer revision than the one the server holds:
// sent twice it is stored once, and late it never undoes a later write.
QString ServerUpsertStatement() {
    const QStringList columns = EntryColumns();
    QStringList marks;
    marks.fill("?", columns.size() + 1);
    return "INSERT INTO entries (" + columns.join(", ") + ", revision) VALUES (" +
           marks.join(", ") + ") ON CONFLICT (id) DO UPDATE SET " + EntryUpdates() +
           ", revision = excluded.revision WHERE entries.revision < excluded.revision";
}

}  // namespace

ServerJournal::ServerJournal(ServerAddress server, QString connectionName)
    : server_(std::move(server)), connectionName_(std::move(connectionName)) {}

ServerJournal::~ServerJournal() {
    Close();
}

void ServerJournal::Close() {
    CloseConnection(db_, connectionName_);
    open_ = false;
}

bool ServerJournal::Fail(const QSqlError& error) {
    error_ = PlainServerProblem(server_, error);
    return false;
}

bool ServerJournal::Open() {
    Close();
    db_ = AddServerConnection(server_, connectionName_);
    if (!db_.open()) {
        Fail(db_.lastError());
        Close();
        return false;
    }
    // A server that hangs (a table locked for hours) must not hold the
    // sender, nor the end of the program, for longer than a statement may
    // take. Two stations may meet an empty server at once: one makes the
    // schema, the other waits for it and finds it made.
    QString error;
    bool migrated = false;
    {
        QSqlQuery session(db_);
        if (session.exec("SET statement_timeout = '10s'") &&
            session.exec("SELECT pg_advisory_lock(72070011)")) {
            migrated = Migrate(db_, error);
            if (migrated) {
                FindTextIndex();
            }
            session.exec("SELECT pg_advisory_unlock(72070011)");
        } else {
            error = PlainServerProblem(server_, session.lastError());
        }
    }
    if (!migrated) {
        error_ = "the server's journal: " + error.section('\n', 0, 0);
        Close();
        return false;
    }
    open_ = true;
    error_.clear();
    return true;
}

void ServerJournal::FindTextIndex() {
    QString why;
    const bool indexed = EnsureServerTextIndex(db_, why);
    // Told once a change, not at every reconnect.
    if (!indexed && why != textIndexProblem_) {
        qWarning().noquote() << "Journal server" << server_.Describe()
                             << "has no text index, its searches read every row:" << why;
    } else if (indexed && !textIndexProblem_.isEmpty()) {
        qInfo().noquote() << "Journal server" << server_.Describe() << "has its text index now";
    }
    textIndexProblem_ = indexed ? QString() : why;
}

bool ServerJournal::Ping() {
    QSqlError failure;
    {
        QSqlQuery query(db_);
        if (query.exec("SELECT 1")) {
            return true;
        }
        failure = query.lastError();
    }
    Fail(failure);
    Close();
    return false;
}

bool ServerJournal::Send(const std::vector<Change>& changes,
                         const std::vector<StoredProfile>& profiles) {
    if (!db_.transaction()) {
        Fail(db_.lastError());
        Close();
        return false;
    }
    QSqlError failure;
    {
        QSqlQuery profile(db_);
        QSqlQuery entry(db_);
        bool done = profile.prepare(
                        "INSERT INTO profiles (id, text) VALUES (?, ?) "
                        "ON CONFLICT (id) DO NOTHING") &&
                    entry.prepare(ServerUpsertStatement());
        for (auto it = profiles.begin(); done && it != profiles.end(); ++it) {
            profile.addBindValue(QString::fromStdString(it->id));
            profile.addBindValue(QString::fromStdString(it->text));
            done = profile.exec();
        }
        for (auto it = changes.begin(); done && it != changes.end(); ++it) {
            for (const QVariant& value : EntryValues(it->entry)) {
                entry.addBindValue(value);
            }
            entry.addBindValue(static_cast<qlonglong>(it->revision));
            done = entry.exec();
        }
        if (done && db_.commit()) {
            return true;
        }
        failure = profile.lastError().isValid() ? profile.lastError()
                  : entry.lastError().isValid() ? entry.lastError()
                                                : db_.lastError();
    }
    Fail(failure);
    db_.rollback();
    Close();
    return false;
}

}  // namespace haldra::journal
