// One connection to a journal file: opens it (WAL, brought up to the
// newest schema), writes rows, each in its own transaction with bound
// values only, and reads them back. A store belongs to the thread that
// made it, as Qt's database connections do.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>

#include "journal/entry.h"

namespace haldra::journal {

// A row as it was last written, with what a sender needs to pass it on.
struct Change {
    Entry entry;
    std::int64_t revision = 1;   // grows with each write of the row
    std::int64_t changeSeq = 0;  // the order of writes in this file
    // The chain (version_chain.h): the version written before it and this one.
    QString prevHash{};
    QString hash{};
};

class JournalStore {
  public:
    enum class OpenResult {
        Opened,
        Failed,       // error() says why; try again later
        NotAJournal,  // the file holds something else or is damaged
        NotMadeYet,   // a sender's: the writer has not made the journal yet
    };

    // connectionName must be unique among the program's connections.
    JournalStore(QString path, QString connectionName);
    ~JournalStore();
    JournalStore(const JournalStore&) = delete;
    JournalStore& operator=(const JournalStore&) = delete;

    enum class Role {
        // Makes the file if missing and brings it up to the newest schema;
        // each row is on the disk when its write returns.
        Writer,
        // Only a journal the writer has made. What it writes (how far the
        // rows were sent) is not waited onto the disk: lost in a crash, the
        // rows are sent again and change nothing.
        Sender,
    };
    OpenResult Open(Role role = Role::Writer);
    bool isOpen() const { return open_; }
    void Close();
    const QString& error() const { return error_; }
    // The last failure said the file is damaged or no database.
    bool damaged() const { return damaged_; }
    // Reads the whole file's structure (SQLite's quick check): false, with
    // damaged() set, when a page anywhere in it is broken.
    bool CheckIntact();
    const QString& path() const { return path_; }

    // Adds a version of the row (its revision one more than the last) to
    // the file's chain, and makes it the row's current one.
    bool Write(const Entry& entry);
    // Keeps a profile once; the same content again changes nothing.
    bool Write(const StoredProfile& profile);
    // Rows of this host left "in progress" by a process that is gone.
    bool MarkInterrupted(const std::string& host);

    // Forwarding to a server, named by ServerAddress::Describe(): the last
    // change it acknowledged (0 before the first), what changed since, in
    // order, and how much.
    std::optional<std::int64_t> ForwardedUpTo(const QString& server);
    bool SetForwardedUpTo(const QString& server, std::int64_t change);
    // What the server itself said it holds, even when less than was marked
    // (it was restored from an earlier copy): what waits is counted from it.
    bool ResetForwardedTo(const QString& server, std::int64_t change);
    // This installation's id, made once with the file; sent with every row.
    std::optional<QString> InstallationId();
    // Changes after change, but for those server refused (SetRefusedAside).
    std::optional<std::int64_t> CountChangesAfter(std::int64_t change, const QString& server = {});
    std::optional<std::vector<Change>> ReadChangesAfter(std::int64_t change, int limit,
                                                        const QString& server = {});
    // A version the server refused for good, kept aside with its reason
    // (table refused): it is sent no more, the rest goes on.
    bool SetRefusedAside(const QString& server, std::int64_t change, const QString& reason,
                         std::int64_t utcMs);
    std::optional<std::int64_t> CountRefused(const QString& server);

    std::vector<Entry> ReadAll();
    std::optional<StoredProfile> ReadProfile(const std::string& id);
    QSqlDatabase& database() { return db_; }

  private:
    // Write; with onlyIf, only while the row's current outcome is that.
    bool WriteVersion(const Entry& entry, std::optional<Outcome> onlyIf);
    bool Fail(const QString& what);
    bool FailOn(const QSqlError& error);
    bool RunInTransaction(QSqlQuery& query);

    QString path_;
    QString connectionName_;
    QSqlDatabase db_;
    bool open_ = false;
    QString installation_;  // read once at open, part of every version's hash
    QString error_;
    bool damaged_ = false;
};

// SQLite's quick check of a whole journal file: empty when every page is
// sound, otherwise what it found first (or why it could not look).
QString DamageFound(QSqlDatabase& db);

// Moves a file that is no journal out of the way beside itself
// (journal.sqlite.damaged-20261216T210000Z); the new name, or empty when
// it could not be moved.
QString SetAside(const QString& path, std::int64_t utcMs);

}  // namespace haldra::journal
