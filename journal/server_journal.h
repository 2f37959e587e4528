// The connection a sender keeps to the plant's server: made on demand,
// the schema brought up to date on it as on a local file, and batches of
// rows written one transaction each.
#pragma once

#include <vector>

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>

#include "journal/journal_store.h"
#include "journal/server_address.h"

namespace haldra::journal {

class ServerJournal {
  public:
    // connectionName must be unique among the program's connections.
    ServerJournal(ServerAddress server, QString connectionName);
    ~ServerJournal();
    ServerJournal(const ServerJournal&) = delete;
    ServerJournal& operator=(const ServerJournal&) = delete;

    // Connects and brings the schema up to date; false with error().
    bool Open();
    bool isOpen() const { return open_; }
    void Close();
    // Asks the server whether it is still there.
    bool Ping();
    // The rows and the profiles they name, in one transaction. A row the
    // server holds in the same or a newer revision is left as it is.
    bool Send(const std::vector<Change>& changes, const std::vector<StoredProfile>& profiles);
    // Why the last step failed, in one line of plain words.
    const QString& error() const { return error_; }

  private:
    bool Fail(const QSqlError& error);

    const ServerAddress server_;
    const QString connectionName_;
    QSqlDatabase db_;
    bool open_ = false;
    QString error_;
};

}  // namespace haldra::journal
