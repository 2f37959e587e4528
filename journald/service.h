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
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <unordered_map>

#include <QByteArray>

#include "journal/held_rows.h"
#include "journal/recorder.h"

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

class JournalService {
  public:
    // listener: a listening Unix stream socket, which the service owns
    // from now on; sink: where the rows go (the writer).
    JournalService(int listener, journal::RowSink& sink);
    ~JournalService();
    JournalService(const JournalService&) = delete;
    JournalService& operator=(const JournalService&) = delete;

    // Serves until stopFd becomes readable (a signalfd, an eventfd), then
    // sends the answers still waiting for a moment and closes every
    // connection. Rows read are in the sink by then.
    void Serve(int stopFd);

  private:
    struct Connection {
        int fd = -1;
        Peer peer;
        QByteArray in;
        QByteArray out;
        bool closing = false;  // close once the answers are out
    };

    void Accept();
    // Reads what there is; false when the connection is to go now.
    bool Read(Connection& connection);
    void TakeLines(Connection& connection);
    // Sends what it can; false when the connection is lost.
    bool Write(Connection& connection);
    void Take(Connection& connection, const QByteArray& line);
    std::string Who(const Connection& connection) const;

    int listener_;
    journal::RowSink& sink_;
    std::string host_;
    std::map<int, Connection> connections_;
    std::chrono::steady_clock::time_point acceptAgainAt_{};
    // The last version handed on of recent rows, by id: a row sent again
    // because its answer was lost with the connection changes nothing.
    std::unordered_map<std::string, QByteArray> lastSent_;
    std::deque<std::string> lastSentOrder_;
};

}  // namespace haldra::journald
