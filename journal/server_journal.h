// The connection a sender keeps to the plant's server: made on demand,
// the schema brought up to date on it as on a local file (with the trigram
// index of its texts where the server allows it), and batches of rows
// written one transaction each.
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
    // Why the server has no trigram index of its texts, as the last Open
    // found; empty when it has one. The journal works without: its text
    // searches read every row. Logged once when it changes.
    const QString& textIndexProblem() const { return textIndexProblem_; }

  private:
    bool Fail(const QSqlError& error);
    void FindTextIndex();

    const ServerAddress server_;
    const QString connectionName_;
    QSqlDatabase db_;
    bool open_ = false;
    QString error_;
    QString textIndexProblem_;
};

}  // namespace haldra::journal
