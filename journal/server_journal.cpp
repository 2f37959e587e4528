#include "journal/server_journal.h"

#include <QDebug>
#include <QSqlQuery>
#include <QSysInfo>
#include <QUuid>
#include <algorithm>

#include "journal/entry_sql.h"
#include "journal/schema.h"
#include "journal/server_setup.h"

namespace haldra::journal {

namespace {

// A version is added, never written over: one the server holds already
// is left as it is, and the server's own trigger decides which version
// the entry shows.
// A version goes as one row of a statement that adds several, so that a
// backlog crosses the network in a round trip for many rows, not one each.
constexpr std::size_t kVersionsAStatement = 50;

QString ServerInsertStatement(std::size_t versions, const QStringList& columns) {
    QStringList marks;
    marks.fill("?", columns.size() + 4);
    QStringList rows;
    rows.fill("(" + marks.join(", ") + ", CAST(? AS uuid))", static_cast<qsizetype>(versions));
    return "INSERT INTO entry_versions (" + columns.join(", ") +
           ", revision, change_seq, prev_hash, hash, installation_id) VALUES " + rows.join(", ") +
           " ON CONFLICT DO NOTHING";
}

const char* const kSetupAdvice = "its owner runs haldra-cli --journal-server URL --setup-server";

}  // namespace

ServerJournal::ServerJournal(ServerAddress server, QString connectionName, QString installationId)
    : server_(std::move(server)),
      connectionName_(std::move(connectionName)),
      installationId_(installationId.isEmpty() ? QUuid::createUuid().toString(QUuid::WithoutBraces)
                                               : std::move(installationId)) {}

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

bool ServerJournal::Refuse(const QString& why) {
    error_ = why;
    Close();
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
    // take. The server's administrator sees which station each
    // connection is.
    QSqlError failure;
    {
        QSqlQuery session(db_);
        const QString name = "haldra-control-panel on " + QSysInfo::machineHostName();
        bool done = session.exec("SET statement_timeout = '10s'") &&
                    session.exec("SET client_encoding = 'UTF8'") &&
                    session.prepare("SELECT set_config('application_name', ?, false)");
        if (done) {
            session.addBindValue(name.left(63));
            done = session.exec();
        }
        if (!done) {
            failure = session.lastError();
        }
    }
    if (failure.isValid()) {
        Fail(failure);
        Close();
        return false;
    }
    if (!CheckServer()) {
        return false;
    }
    FindTextIndex();
    open_ = true;
    error_.clear();
    return true;
}

bool ServerJournal::CheckServer() {
    if (const QString problem = ServerEncodingProblem(db_); !problem.isEmpty()) {
        return Refuse(problem);
    }
    QString error;
    const std::optional<ServerSchema> schema = ReadServerSchema(db_, error);
    if (!schema) {
        return Refuse(error.isEmpty() ? QString("the server has no journal yet: ") + kSetupAdvice
                                      : "the server's journal: " + error);
    }
    if (schema->version < kOldestServerThisWrites) {
        return Refuse(QString("the server's journal is older than this program (its version %1, "
                              "this program needs %2): ")
                          .arg(schema->version)
                          .arg(kOldestServerThisWrites) +
                      kSetupAdvice);
    }
    serverVersion_ = schema->version;
    if (schema->oldestWriter > kServerSchemaVersion) {
        return Refuse(QString("the server's journal (version %1) takes rows only from programs of "
                              "its version %2 or newer, this one writes version %3: the rows wait "
                              "here until this station's program is updated")
                          .arg(schema->version)
                          .arg(schema->oldestWriter)
                          .arg(kServerSchemaVersion));
    }
    QSqlQuery rights(db_);
    if (!rights.exec("SELECT session_user, has_table_privilege('public.entry_versions', "
                     "'INSERT') AND has_function_privilege('public.station_resume_point(uuid)', "
                     "'EXECUTE')") ||
        !rights.next()) {
        return Refuse(PlainServerProblem(server_, rights.lastError()));
    }
    if (!rights.value(1).toBool()) {
        const QString login = rights.value(0).toString();
        return Refuse("the login " + login +
                      " may not add rows to the journal: its owner runs GRANT haldra_station TO " +
                      login);
    }
    return true;
}

void ServerJournal::FindTextIndex() {
    const bool indexed = HasTextIndex(db_);
    const QString why = indexed
                            ? QString()
                            : QString("the server has no trigram index of its texts (pg_trgm); ") +
                                  kSetupAdvice + " as a login allowed to add pg_trgm";
    // Told once a change, not at every reconnect.
    if (!indexed && why != textIndexProblem_) {
        qWarning().noquote() << "Journal server" << server_.Describe()
                             << "has no text index, its searches read every row:" << why;
    } else if (indexed && !textIndexProblem_.isEmpty()) {
        qInfo().noquote() << "Journal server" << server_.Describe() << "has its text index now";
    }
    textIndexProblem_ = why;
}

std::optional<std::int64_t> ServerJournal::ResumePoint() {
    QSqlError failure;
    {
        QSqlQuery query(db_);
        if (query.prepare("SELECT station_resume_point(CAST(? AS uuid))")) {
            query.addBindValue(installationId_);
            if (query.exec() && query.next()) {
                return query.value(0).toLongLong();
            }
        }
        failure = query.lastError();
    }
    Fail(failure);
    Close();
    return std::nullopt;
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

bool ServerJournal::Report(std::int64_t waiting, std::int64_t refused) {
    if (serverVersion_ < kFirstServerWithReports) {
        return true;  // nowhere to report to until the owner runs the setup again
    }
    QSqlError failure;
    {
        QSqlQuery query(db_);
        if (query.prepare("INSERT INTO station_reports (installation_id, station, rows_waiting, "
                          "rows_refused) VALUES (CAST(? AS uuid), ?, ?, ?)")) {
            query.addBindValue(installationId_);
            // The name the station's rows carry (Recorder's host).
            query.addBindValue(QSysInfo::machineHostName());
            query.addBindValue(static_cast<qlonglong>(waiting));
            query.addBindValue(static_cast<qlonglong>(refused));
            if (query.exec()) {
                return true;
            }
        }
        failure = query.lastError();
    }
    // A report the server refuses (a right taken away, a trigger of its
    // own) is its answer, not a lost connection, which Ping tells apart
    // (closing the connection when it is lost): the rows go on being sent.
    if (!Ping()) {
        return false;
    }
    Fail(failure);
    return false;
}

bool ServerJournal::Send(const std::vector<Change>& changes,
                         const std::vector<StoredProfile>& profiles) {
    refused_ = false;
    const bool laterColumns = serverVersion_ >= kFirstServerWithOperator;
    const QStringList columns = laterColumns ? EntryColumns() : EarlierEntryColumns();
    if (!laterColumns) {
        for (const Change& change : changes) {
            if (!change.entry.station.operatorName.empty() || change.entry.receivedUtcMs) {
                error_ = QString(
                             "the server's journal (version %1) has no place for who was signed "
                             "in at this station: the rows wait here until ")
                             .arg(serverVersion_) +
                         kSetupAdvice;
                // Tried again from a new connection, which reads the
                // server's version anew.
                Close();
                return false;
            }
        }
    }
    if (!db_.transaction()) {
        Fail(db_.lastError());
        Close();
        return false;
    }
    QSqlError failure;
    {
        QSqlQuery profile(db_);
        // Full statements of kVersionsAStatement versions, and one for the
        // rest, made when there is a rest.
        QSqlQuery full(db_);
        QSqlQuery rest(db_);
        bool done = profile.prepare(
                        "INSERT INTO profiles (id, text) VALUES (?, ?) "
                        "ON CONFLICT DO NOTHING") &&
                    (changes.size() < kVersionsAStatement ||
                     full.prepare(ServerInsertStatement(kVersionsAStatement, columns)));
        for (auto it = profiles.begin(); done && it != profiles.end(); ++it) {
            profile.addBindValue(QString::fromStdString(it->id));
            profile.addBindValue(QString::fromStdString(it->text));
            done = profile.exec();
        }
        for (std::size_t from = 0; done && from < changes.size();) {
            const std::size_t count = std::min(kVersionsAStatement, changes.size() - from);
            QSqlQuery& entry = count == kVersionsAStatement ? full : rest;
            if (count < kVersionsAStatement &&
                !entry.prepare(ServerInsertStatement(count, columns))) {
                done = false;
                break;
            }
            for (std::size_t i = from; i < from + count; ++i) {
                const Change& change = changes[i];
                const QVariantList values = EntryValues(change.entry);
                for (qsizetype v = 0; v < columns.size(); ++v) {
                    entry.addBindValue(values[v]);
                }
                entry.addBindValue(static_cast<qlonglong>(change.revision));
                entry.addBindValue(static_cast<qlonglong>(change.changeSeq));
                // A version the file kept no chain for has none to send.
                entry.addBindValue(change.hash.isEmpty() ? QVariant(QMetaType::fromType<QString>())
                                                         : QVariant(change.prevHash));
                entry.addBindValue(change.hash.isEmpty() ? QVariant(QMetaType::fromType<QString>())
                                                         : QVariant(change.hash));
                entry.addBindValue(installationId_);
            }
            done = entry.exec();
            from += count;
        }
        if (done && db_.commit()) {
            return true;
        }
        failure = profile.lastError().isValid() ? profile.lastError()
                  : full.lastError().isValid()  ? full.lastError()
                  : rest.lastError().isValid()  ? rest.lastError()
                                                : db_.lastError();
    }
    // Data exceptions, integrity constraints and a trigger's own
    // exception are the server's answer to these rows, not to the link.
    const QString state = failure.nativeErrorCode();
    refused_ = state.startsWith("22") || state.startsWith("23") || state == "P0001";
    Fail(failure);
    db_.rollback();
    if (!refused_) {
        Close();
    }
    return false;
}

}  // namespace haldra::journal
