// The station's journal service: takes rows from panels on a listening
// Unix stream socket and hands them to the journal's writer. Who a row is
// from is what the socket says, not what the row claims: each row's
// account, process and host are those of the process at the other end of
// the connection (its credentials as the kernel took them at connect).
//
// Each line a panel sends is answered, in order: {"ok": true} once the
// row is in the writer's queue (see journal/service_sink.h for what that
// promises), with "problem" while the writer cannot write the journal;
// {"error": "why"} when the line is no row (message.h). A line
// longer than the limit is answered with an error and the connection is
// closed, since what follows cannot be told apart from it; a connection
// closed in the middle of a line writes nothing of it. Every refusal is
// logged on standard error.
//
// A reader asks for the journal with the line {"snapshot": true}. The
// service copies its journal as one read transaction sees it (rows it
// answered "ok" for before the request are waited for a moment, so that
// they are in it) into an anonymous memory file, seals the file against
// any change and answers {"ok": true, "bytes": N} with the file's
// descriptor on that line (SCM_RIGHTS); or {"error": "why"} when there is
// no journal yet or the copy failed. Any local account may ask: the
// station's journal is every operator's to read, and the copy is theirs
// to read only. The copy is made on a thread of its own, one at a time,
// while the connections go on being served; a snapshot request is the
// last line its connection takes (the service closes it on anything sent
// after), and an account may wait for or hold only a few copies at once,
// since each is the journal's size in memory until its reader closes the
// connection.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include <QByteArray>
#include <QString>

#include "journal/held_rows.h"
#include "journal/recorder.h"
#include "platform/clock/clock.h"

namespace haldra::journald {

// The process at the other end of a connection.
struct Peer {
    uid_t uid = 0;
    std::string user;  // the account's name; its uid in digits when it has none
    std::int64_t processId = 0;
    std::string processStart;  // process_identity.h
};

// The account's name, or the uid in digits when there is none.
std::string AccountName(uid_t uid);
// The peer of a connected Unix socket; false when the kernel does not say.
bool PeerOf(int socket, Peer& peer);
// The row as from peer on host.
void Stamp(journal::HeldRow& row, const Peer& peer, const std::string& host);

// A copy of the journal at path, as one read transaction sees it, in a
// sealed memory file: its descriptor and size, or why there is none.
struct JournalCopy {
    int fd = -1;
    std::int64_t bytes = 0;
    std::string error;
};
JournalCopy CopyJournal(const QString& path);

class JournalService {
  public:
    // What readers are given copies of.
    struct Journal {
        QString path;  // empty: readers are refused, there is no journal here
        // Called on the copying thread before each copy, so that the rows
        // already answered are in it (the writer's Flush with a short
        // limit); may be empty.
        std::function<void()> settle;
    };

    // listener: a listening Unix stream socket, which the service owns
    // from now on; sink: where the rows go (the writer).
    // clock: the service's own time, stamped on each row it takes.
    JournalService(int listener, journal::RowSink& sink, Journal journal = {},
                   const Clock& clock = ProgramClock());
    ~JournalService();
    JournalService(const JournalService&) = delete;
    JournalService& operator=(const JournalService&) = delete;

    // Serves until stopFd becomes readable (a signalfd, an eventfd), then
    // sends the answers still waiting for a moment and closes every
    // connection. Rows read are in the sink by then.
    void Serve(int stopFd);

  private:
    enum class Snapshot {
        None,
        Copying,   // asked for: no line is taken until it is answered
        Answered,  // the answer is in out or sent: nothing more is taken
    };
    struct Connection {
        int fd = -1;
        std::uint64_t number = 0;  // never reused, unlike fd
        Peer peer;
        QByteArray in;
        QByteArray out;
        bool closing = false;  // close once the answers are out
        Snapshot snapshot = Snapshot::None;
        // The copy's descriptor, sent with the byte of out at copyAt.
        int copyFd = -1;
        qsizetype copyAt = 0;
        bool copyGiven = false;  // its reader may hold the copy until it closes
    };
    struct CopyDone {
        std::uint64_t connection = 0;
        JournalCopy copy;
    };

    void Accept();
    // Reads what there is; false when the connection is to go now.
    bool Read(Connection& connection);
    void TakeLines(Connection& connection);
    // Sends what it can; false when the connection is lost.
    bool Write(Connection& connection);
    void Take(Connection& connection, const QByteArray& line);
    void AskForCopy(Connection& connection);
    // Puts the copies made into their connections' answers.
    void TakeCopies();
    void CopyLoop();
    void Drop(Connection& connection);
    std::string Who(const Connection& connection) const;

    int listener_;
    journal::RowSink& sink_;
    const Clock& clock_;
    std::string host_;
    std::map<int, Connection> connections_;
    std::chrono::steady_clock::time_point acceptAgainAt_{};
    // The last version handed on of recent rows, by id: a row sent again
    // because its answer was lost with the connection changes nothing.
    std::unordered_map<std::string, QByteArray> lastSent_;
    std::deque<std::string> lastSentOrder_;
    std::uint64_t lastConnection_ = 0;

    Journal journal_;
    // Readable when copies are done; polled beside the connections.
    int copiesDoneFd_ = -1;
    std::mutex copyMutex_;
    std::condition_variable copyWake_;
    std::deque<std::uint64_t> copiesAsked_;  // guarded by copyMutex_
    std::deque<CopyDone> copiesDone_;        // guarded by copyMutex_
    bool ending_ = false;                    // guarded by copyMutex_
    std::thread copier_;
};

}  // namespace haldra::journald
