#include "journald/service.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "journal/process_identity.h"
#include "journal/service_sink.h"
#include "journald/message.h"

namespace haldra::journald {

namespace {

// Connections served at once; more wait in the listener's backlog. One
// account may hold only a few, so that it cannot shut the others out.
constexpr std::size_t kMaxConnections = 256;
constexpr std::size_t kMaxConnectionsOfAnAccount = 16;
// Answers a panel has not read: its lines wait unread until it does.
constexpr qsizetype kMaxUnreadAnswers = 64 * 1024;
// How long the end waits for panels to read the answers still waiting.
constexpr auto kAnswerLimit = std::chrono::seconds(1);
// How long the listener is left alone after taking a connection failed.
constexpr auto kAcceptPause = std::chrono::seconds(1);
// Rows remembered to tell one sent again.
constexpr std::size_t kRemembered = 4096;

void Log(const std::string& text) {
    std::fprintf(stderr, "haldra-journald: %s\n", text.c_str());
}

std::string Errno() {
    return std::strerror(errno);
}

}  // namespace

std::string AccountName(uid_t uid) {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    while (true) {
        passwd entry{};
        passwd* found = nullptr;
        const int error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < 1024 * 1024) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error == 0 && found != nullptr && found->pw_name != nullptr && *found->pw_name) {
            return found->pw_name;
        }
        return std::to_string(uid);
    }
}

bool PeerOf(int socket, Peer& peer) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
        size != sizeof credentials) {
        return false;
    }
    peer.uid = credentials.uid;
    peer.user = AccountName(credentials.uid);
    peer.processId = credentials.pid;
    peer.processStart = journal::ProcessStartKey(credentials.pid);
    return true;
}

void Stamp(journal::HeldRow& row, const Peer& peer, const std::string& host) {
    if (auto* entry = std::get_if<journal::Entry>(&row)) {
        entry->station.host = host;
        entry->station.user = peer.user;
        entry->station.processId = peer.processId;
        entry->station.processStart = peer.processStart;
    }
}

JournalService::JournalService(int listener, journal::RowSink& sink)
    : listener_(listener), sink_(sink), host_(journal::ThisStation().host) {
    ::fcntl(listener_, F_SETFL, ::fcntl(listener_, F_GETFL) | O_NONBLOCK);
    ::fcntl(listener_, F_SETFD, FD_CLOEXEC);
}

JournalService::~JournalService() {
    for (const auto& [fd, connection] : connections_) {
        ::close(fd);
    }
    ::close(listener_);
}

std::string JournalService::Who(const Connection& connection) const {
    return connection.peer.user + " (process " + std::to_string(connection.peer.processId) + ")";
}

void JournalService::Accept() {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
            // Out of descriptors or memory: the connection stays in the
            // backlog, and the listener is left alone a moment rather
            // than polled in a loop that only fails again.
            Log("cannot take a connection: " + Errno());
            acceptAgainAt_ = std::chrono::steady_clock::now() + kAcceptPause;
        }
        return;
    }
    Connection connection;
    connection.fd = fd;
    if (!PeerOf(fd, connection.peer)) {
        Log("a connection whose other end the system does not tell was closed: " + Errno());
        ::close(fd);
        return;
    }
    std::size_t ofTheAccount = 0;
    for (const auto& [other, each] : connections_) {
        ofTheAccount += each.peer.uid == connection.peer.uid ? 1 : 0;
    }
    if (ofTheAccount >= kMaxConnectionsOfAnAccount) {
        Log("refused a connection of " + Who(connection) + ": the account has " +
            std::to_string(ofTheAccount) + " already");
        const QByteArray reply =
            journal::RefusedReply("too many connections of this account at once");
        [[maybe_unused]] const ssize_t sent =
            ::send(fd, reply.constData(), static_cast<std::size_t>(reply.size()),
                   MSG_NOSIGNAL | MSG_DONTWAIT);
        ::close(fd);
        return;
    }
    connections_.emplace(fd, std::move(connection));
}

void JournalService::Take(Connection& connection, const QByteArray& line) {
    ParsedMessage parsed =
        ParseRowMessage(std::string_view(line.constData(), static_cast<std::size_t>(line.size())));
    if (!parsed.row) {
        Log("refused a message from " + Who(connection) + ": " + parsed.refusal);
        connection.out += journal::RefusedReply(QString::fromStdString(parsed.refusal));
        return;
    }
    journal::HeldRow& row = *parsed.row;
    Stamp(row, connection.peer, host_);
    if (const auto* entry = std::get_if<journal::Entry>(&row)) {
        QByteArray version = journal::RowMessage(row);
        auto last = lastSent_.find(entry->id);
        if (last == lastSent_.end() || last->second != version) {
            sink_.Put(*entry);
            if (last == lastSent_.end()) {
                lastSentOrder_.push_back(entry->id);
                if (lastSentOrder_.size() > kRemembered) {
                    lastSent_.erase(lastSentOrder_.front());
                    lastSentOrder_.pop_front();
                }
            }
            lastSent_[entry->id] = std::move(version);
        }
    } else {
        // The same profile again changes nothing in the journal.
        sink_.PutProfile(std::get<journal::StoredProfile>(row));
    }
    // The panel tells its operator when the journal itself cannot be written.
    connection.out += journal::AcceptedReply(sink_.NotDurableBecause());
}

void JournalService::TakeLines(Connection& connection) {
    const auto limit = static_cast<qsizetype>(journal::kMaxMessageBytes);
    while (!connection.closing && connection.out.size() < kMaxUnreadAnswers) {
        const qsizetype newline = connection.in.indexOf('\n');
        if ((newline < 0 && connection.in.size() >= limit) || newline + 1 > limit) {
            Log("refused a message from " + Who(connection) + ": longer than " +
                std::to_string(limit) + " bytes; the connection is closed");
            connection.out +=
                journal::RefusedReply(QString("the message is longer than %1 bytes").arg(limit));
            connection.closing = true;
            connection.in.clear();
            return;
        }
        if (newline < 0) {
            return;
        }
        const QByteArray line = connection.in.left(newline);
        connection.in.remove(0, newline + 1);
        Take(connection, line);
    }
}

bool JournalService::Read(Connection& connection) {
    char buffer[65536];
    const ssize_t n = ::recv(connection.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            return true;
        }
        Log("the connection of " + Who(connection) + " was lost: " + Errno());
        return false;
    }
    if (n == 0) {
        if (!connection.in.isEmpty()) {
            Log("the connection of " + Who(connection) +
                " closed in the middle of a message; its " + std::to_string(connection.in.size()) +
                " bytes were not taken");
        }
        return false;
    }
    connection.in.append(buffer, n);
    TakeLines(connection);
    return true;
}

bool JournalService::Write(Connection& connection) {
    while (!connection.out.isEmpty()) {
        const ssize_t n =
            ::send(connection.fd, connection.out.constData(),
                   static_cast<std::size_t>(connection.out.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                return true;
            }
            // The panel went away: it sends again what it has no answer for.
            return false;
        }
        connection.out.remove(0, n);
    }
    // Lines left unread while the answers waited.
    if (!connection.in.isEmpty()) {
        TakeLines(connection);
    }
    return true;
}

void JournalService::Serve(int stopFd) {
    std::vector<pollfd> fds;
    while (true) {
        fds.clear();
        fds.push_back({stopFd, POLLIN, 0});
        const auto now = std::chrono::steady_clock::now();
        const bool accepting = connections_.size() < kMaxConnections && now >= acceptAgainAt_;
        fds.push_back({listener_, static_cast<short>(accepting ? POLLIN : 0), 0});
        for (const auto& [fd, connection] : connections_) {
            short events = 0;
            if (!connection.closing && connection.out.size() < kMaxUnreadAnswers) {
                events |= POLLIN;
            }
            if (!connection.out.isEmpty()) {
                events |= POLLOUT;
            }
            fds.push_back({fd, events, 0});
        }
        const int timeout =
            now >= acceptAgainAt_
                ? -1
                : static_cast<int>(
                      std::chrono::duration_cast<std::chrono::milliseconds>(acceptAgainAt_ - now)
                          .count()) +
                      1;
        if (::poll(fds.data(), fds.size(), timeout) < 0) {
            if (errno == EINTR) {
                continue;
            }
            Log("poll: " + Errno());
            break;
        }
        if (fds[0].revents != 0) {
            break;
        }
        if (fds[1].revents & POLLIN) {
            Accept();
        }
        for (std::size_t i = 2; i < fds.size(); ++i) {
            if (fds[i].revents == 0) {
                continue;
            }
            Connection& connection = connections_.at(fds[i].fd);
            bool keep = true;
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                keep = Read(connection);
            }
            if (keep) {
                keep = Write(connection) && !(connection.closing && connection.out.isEmpty());
            }
            if (!keep) {
                ::close(connection.fd);
                connections_.erase(fds[i].fd);
            }
        }
    }
    // Answers already earned go out while the panels read them.
    const auto until = std::chrono::steady_clock::now() + kAnswerLimit;
    while (std::chrono::steady_clock::now() < until) {
        fds.clear();
        for (const auto& [fd, connection] : connections_) {
            if (!connection.out.isEmpty()) {
                fds.push_back({fd, POLLOUT, 0});
            }
        }
        if (fds.empty()) {
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (::poll(fds.data(), fds.size(), static_cast<int>(left.count()) + 1) < 0 &&
            errno != EINTR) {
            break;
        }
        for (const pollfd& each : fds) {
            if (each.revents == 0) {
                continue;
            }
            Connection& connection = connections_.at(each.fd);
            // No more lines are taken now: those unread get no answer and
            // are sent again.
            connection.closing = true;
            connection.in.clear();
            if (!Write(connection)) {
                connection.out.clear();
            }
        }
    }
    for (const auto& [fd, connection] : connections_) {
        ::close(fd);
    }
    connections_.clear();
}

}  // namespace haldra::journald
