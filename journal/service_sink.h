// Hands journal rows to the station's journal service (haldra-journald)
// over its Unix socket, on a thread of its own, so that the exchange with
// the unit never waits for the service. Rows queue in memory in the order
// they came and leave the queue only once the service acknowledged them;
// while the service is away they wait and the sink tries again every few
// seconds. Rows still unacknowledged when the program ends are held as the
// writer holds its own (held_rows.h) and handed over at the next start.
//
// An acknowledgement means the service has the row in its writer's queue:
// from then on the service answers for it, writing it to the journal or,
// stopped before it could, holding it for its own next start. It does not
// mean the row is on the disk yet.
//
// The messages, one JSON object a line (UTF-8, at most kMaxMessageBytes
// with the newline): the panel sends a row as a held file's line has it
// ({"entry": {…}} or {"profile": {…}}); the service answers each line, in
// order, with {"ok": true} or {"error": "why"}; an "ok" carries
// "problem": "why" while the service's own writer cannot write the
// journal. A line longer than the limit is answered with an error and the
// connection closed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QThread>

#include "journal/held_rows.h"
#include "journal/journal_writer.h"
#include "journal/recorder.h"
#include "platform/clock/clock.h"

namespace haldra::journal {

// The longest line either side sends, its newline included.
inline constexpr std::size_t kMaxMessageBytes = 1024 * 1024;

// A row as the line the service takes, with its newline.
QByteArray RowMessage(const HeldRow& row);
// The service's answers.
// problem: why the service cannot write its journal now; empty when it can.
QByteArray AcceptedReply(const std::string& problem = {});
QByteArray RefusedReply(const QString& why);

class ServiceSink final : public RowSink {
  public:
    struct Health {
        bool failing = false;        // the service is not answering
        QString problem;             // why, or why it last refused a row
        std::size_t waiting = 0;     // rows not yet acknowledged
        std::uint64_t episodes = 0;  // how many times the service went away
        std::uint64_t sent = 0;      // rows acknowledged since the start
        // Rows the service refused: kept aside and held at the end with
        // the rest, so that none is lost.
        std::uint64_t refused = 0;
        // Why the service cannot write the journal, as it said with its
        // last answer; empty when it can.
        QString serviceProblem;
    };

    struct Options {
        std::chrono::milliseconds retryInterval = std::chrono::seconds(3);
        // How long the end of the program waits for the service to take
        // what is queued.
        std::chrono::milliseconds exitLimit = std::chrono::seconds(3);
        // Where unacknowledged rows are held at the end and looked for at
        // the start; DefaultHoldFolders() unless set.
        std::optional<QStringList> holdFolders;
    };

    // Starts the thread; socketPath is the service's socket, which also
    // names the held files.
    ServiceSink(QString socketPath, const Clock& clock, Options options);
    ServiceSink(QString socketPath, const Clock& clock)
        : ServiceSink(std::move(socketPath), clock, Options{}) {}
    // Ends as End() does; tells on standard error what it could not hand over.
    ~ServiceSink() override;
    ServiceSink(const ServiceSink&) = delete;
    ServiceSink& operator=(const ServiceSink&) = delete;

    void Put(const Entry& entry) override;
    void PutProfile(const StoredProfile& profile) override;
    // "the journal service is not answering: …" while it is away, "the
    // journal service cannot write the journal: …" while it says so.
    std::string NotDurableBecause() const override;

    Health health() const;
    const QString& socketPath() const { return socketPath_; }
    // Waits until every row is acknowledged or the limit passed; true when
    // all are. For tests and the end of the program.
    bool Flush(std::chrono::milliseconds limit);

    // Hands over what it can within the exit limit, stops the thread and
    // holds what is left (refused rows too) for the next start. Waits for
    // the disk: for the end of the program.
    JournalWriter::Ending End();

  private:
    struct Queued {
        HeldRow row;
        int source = 0;  // the held file it came from; 0: none
    };
    struct Source {
        QString file;
        std::size_t left = 0;
    };

    void Run();
    void Enqueue(HeldRow row);
    void TakeInHeld();
    // Talks with the service on a connected socket until it goes away or
    // the sink stops; the reason it went away, empty when stopping.
    QString Converse(int socket);
    // The front row was acknowledged (or set aside when refused).
    void Acknowledged(std::unique_lock<std::mutex>& lock, bool refused, const QString& why,
                      const QString& serviceProblem = {});
    void Away(const QString& problem);
    void Wake();

    const QString socketPath_;
    const Clock& clock_;
    const std::chrono::milliseconds retryInterval_;
    const std::chrono::milliseconds exitLimit_;
    const QStringList holdFolders_;
    int wakeFd_ = -1;  // an eventfd the thread polls beside the socket

    mutable std::mutex mutex_;
    std::condition_variable drained_;
    std::deque<Queued> queue_;
    std::deque<Queued> refused_;
    std::map<int, Source> sources_;
    bool stopping_ = false;
    bool ended_ = false;
    std::chrono::steady_clock::time_point stopBy_;
    Health health_;
    std::unique_ptr<QThread> thread_;
};

}  // namespace haldra::journal
