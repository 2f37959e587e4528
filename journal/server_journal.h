// The connection a sender keeps to the plant's server: made on demand,
// never changing the server's schema (its owner sets it up), and batches
// of rows added one transaction each as new versions, which the server
// stamps with its own time and the login that wrote them.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>

#include "journal/journal_store.h"
#include "journal/server_address.h"

namespace haldra::journal {

class ServerJournal {
  public:
    // connectionName must be unique among the program's connections;
    // installationId is the station's (JournalStore::InstallationId), a
    // new one for this object when empty.
    ServerJournal(ServerAddress server, QString connectionName, QString installationId = {});
    ~ServerJournal();
    ServerJournal(const ServerJournal&) = delete;
    ServerJournal& operator=(const ServerJournal&) = delete;

    // The station's installation id, for the next Open.
    void SetInstallationId(QString id) { installationId_ = std::move(id); }
    // Connects and checks that the server has a journal this program may
    // write to; false with error().
    bool Open();
    bool isOpen() const { return open_; }
    void Close();
    // Asks the server whether it is still there.
    bool Ping();
    // The last of this installation's changes the server holds (0 when
    // none): where sending goes on from. Also tells whether it is there.
    std::optional<std::int64_t> ResumePoint();
    // The rows and the profiles they name, in one transaction. A version
    // the server holds already is left as it is, and one older than the
    // newest it holds is kept but not shown as the entry.
    bool Send(const std::vector<Change>& changes, const std::vector<StoredProfile>& profiles);
    // Tells the server how many of this installation's rows wait in the
    // file and how many it refused for good, as a report of its own (the
    // server keeps each; its view station_health shows the newest). False
    // with error(); the connection is closed only when it was lost, not
    // when the server refused the report.
    bool Report(std::int64_t waiting, std::int64_t refused);
    // Why the last step failed, in one line of plain words.
    const QString& error() const { return error_; }
    // The last Send failed because the server refuses what was sent for
    // good (a constraint, a check or a trigger of its own), not because
    // it is away: the connection stays, and sending it again changes
    // nothing.
    bool refused() const { return refused_; }
    // Why the server has no trigram index of its texts, as the last Open
    // found; empty when it has one. The journal works without: its text
    // searches read every row. Logged once when it changes. Only the
    // server's setup makes the index.
    const QString& textIndexProblem() const { return textIndexProblem_; }

  private:
    bool Fail(const QSqlError& error);
    bool Refuse(const QString& why);
    bool CheckServer();
    void FindTextIndex();

    const ServerAddress server_;
    const QString connectionName_;
    QString installationId_;
    QSqlDatabase db_;
    bool open_ = false;
    int serverVersion_ = 0;  // as the server said on opening
    bool refused_ = false;
    QString error_;
    QString textIndexProblem_;
};

}  // namespace haldra::journal
