// Passes the rows of this station's journal file on to the plant's server,
// on a thread of its own: what the file holds goes out in the order it was
// written, a batch to a transaction, and a batch counts as sent only once
// the server committed it. Where it goes on from is what the server says
// it holds of this installation's rows, so that a server restored from an
// earlier copy gets the rows it lost again. A row sent again (an acknowledgement lost with
// the connection) changes nothing there, and an older version of a row
// never replaces a newer one. While the server cannot be reached the rows
// simply wait in the file; nothing here ever holds up the exchange with the
// unit or the local journal.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <QString>
#include <QThread>

#include "journal/server_address.h"
#include "platform/clock/clock.h"

namespace haldra::journal {

struct Change;
struct StoredProfile;

class JournalSender {
  public:
    enum class State {
        Starting,     // not yet tried
        Connected,    // the last exchange with the server went through
        Unreachable,  // since sinceUtcMs; problem says why
    };
    struct Health {
        State state = State::Starting;
        std::int64_t sinceUtcMs = 0;  // when the server was last found away
        std::int64_t waiting = 0;     // rows of the file the server has not yet taken
        QString problem{};            // in words, one line
        std::uint64_t sent = 0;       // rows sent since the program started
        // Rows the server refused for good (a constraint or a trigger, not
        // a lost connection), set aside in the file with its reason.
        std::int64_t refused = 0;
    };
    struct Timing {
        // After a failure, the next try.
        std::chrono::milliseconds retry = std::chrono::seconds(5);
        // While nothing waits: how often the file is looked at (another
        // program may write it) and the server asked whether it is there.
        std::chrono::milliseconds look = std::chrono::seconds(5);
        // How often the station tells the server how many rows wait here
        // (station_reports): while connected, so that a station silent for
        // a few minutes is one that cannot reach it or is not running.
        std::chrono::milliseconds report = std::chrono::minutes(1);
    };

    // Starts the thread. localPath is the journal file the writer keeps.
    JournalSender(QString localPath, ServerAddress server, const Clock& clock, Timing timing);
    JournalSender(QString localPath, ServerAddress server, const Clock& clock)
        : JournalSender(std::move(localPath), std::move(server), clock, Timing{}) {}
    // Sends what waits for a few seconds more while the server answers, then stops.
    ~JournalSender();
    JournalSender(const JournalSender&) = delete;
    JournalSender& operator=(const JournalSender&) = delete;

    // Rows were written to the file: look now rather than at the next look.
    void Nudge();
    Health health() const;
    const ServerAddress& server() const { return server_; }
    // Waits until the server holds every row the file held when called, or
    // the limit passed; true when it does. For tests and benchmarks.
    bool WaitUntilSent(std::chrono::milliseconds limit);

  private:
    enum class Round { Failed, MoreWaits, AllSent };
    enum class Sending { Done, ServerFailed, LocalFailed };
    void Run();
    // One batch, or a look whether the server is there when none waits.
    Round SendWhatWaits(class JournalStore& local, class ServerJournal& remote);
    std::optional<std::int64_t> CountWaiting(class JournalStore& local);
    // Sends changes, in halves down to single versions while the server
    // refuses them for good; those are set aside (counted in setAside).
    Sending SendSplitting(class JournalStore& local, class ServerJournal& remote,
                          const std::vector<Change>& changes,
                          const std::vector<StoredProfile>& profiles, std::int64_t& setAside);
    // Reports what waits when the last report is old enough; false when
    // the connection was lost doing so.
    bool ReportIfDue(class ServerJournal& remote, std::int64_t waiting);
    void Unreachable(const QString& problem, std::optional<std::int64_t> waiting);
    void LocalProblem(const QString& problem);
    void Sent(std::int64_t rows, std::int64_t waiting);

    // The last change the server is known to hold, as it said on connecting
    // and each batch since; only the sender's thread touches it.
    std::optional<std::int64_t> serverUpTo_;
    // When the station last reported what waits, and why the server last
    // refused a report; only the sender's thread touches them.
    std::optional<std::chrono::steady_clock::time_point> reportedAt_;
    QString reportProblem_;

    const QString localPath_;
    const ServerAddress server_;
    const Clock& clock_;
    const Timing timing_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable progress_;
    bool nudged_ = false;
    bool stopping_ = false;
    std::chrono::steady_clock::time_point stopBy_;
    std::uint64_t roundsBegun_ = 0;
    std::uint64_t lastRoundAllSent_ = 0;  // the last round that left nothing waiting
    Health health_;
    std::unique_ptr<QThread> thread_;
};

// "Journal server haldra@db/journal: connected", "…: 12 rows waiting",
// "…: unreachable since 14:02:11, 12 rows waiting (why)".
QString ServerStatusText(const ServerAddress& server, const JournalSender::Health& health);

}  // namespace haldra::journal
