/*
 * Asks the journal service over its Unix socket for a copy of its journal and receives it as a
 * file descriptor passed with the answer. FetchServiceSnapshot connects with a send time-out
 * bounding the whole limit, sends one request line, and reads to a newline while collecting any
 * descriptors passed. It accepts the copy only when the reply is ok, exactly one descriptor came,
 * and the file is regular, of the stated size and sealed against writing, shrinking and growing.
 * ServiceSnapshot owns that descriptor, can be moved but not copied, and WriteTo copies its bytes
 * into a new file in a given folder.
 */
#include "journal/service_snapshot.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryFile>

namespace haldra::journal {

namespace {

// The answer is a short line; anything longer is not the service's.
constexpr qsizetype kMaxAnswer = 64 * 1024;

QString Errno() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

QString Seconds(std::chrono::milliseconds limit) {
    // Rounds up to whole seconds: 1500 ms reads "2 s" and 1 ms reads "1 s".
    return QString::number((limit.count() + 999) / 1000) + " s";
}

// Closes its descriptor on every return of FetchServiceSnapshot; fd() is negative when socket()
// failed, which the caller checks first.
class Socket {
  public:
    Socket() : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    ~Socket() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

  private:
    int fd_;
};

// Descriptors received before an error never become a snapshot, so they are closed here rather
// than left open.
void CloseAll(const std::vector<int>& fds) {
    for (const int fd : fds) {
        ::close(fd);
    }
}

}  // namespace

ServiceSnapshot::~ServiceSnapshot() {
    Close();
}

ServiceSnapshot::ServiceSnapshot(ServiceSnapshot&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), bytes_(std::exchange(other.bytes_, 0)) {}

ServiceSnapshot& ServiceSnapshot::operator=(ServiceSnapshot&& other) noexcept {
    // The check keeps self-assignment from closing the descriptor it would then keep; otherwise
    // the old descriptor is closed before other's is taken.
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

QString ServiceSnapshot::WriteTo(const QString& folder, QString& error) const {
    QTemporaryFile file(folder + "/haldra-journal-snapshot-XXXXXX.sqlite");
    // The file must outlive the QTemporaryFile, since its name is returned; on a failed copy it is
    // removed by hand.
    file.setAutoRemove(false);
    if (!file.open()) {
        error = "cannot make a file for the copy of the journal in " + folder + ": " +
                file.errorString();
        return {};
    }
    off_t offset = 0;
    // sendfile advances offset itself and leaves fd_'s own position alone, so a short copy resumes
    // where it stopped and WriteTo can run again; 0 bytes before bytes_ means the copy is shorter
    // than the service said.
    while (offset < bytes_) {
        const ssize_t n =
            ::sendfile(file.handle(), fd_, &offset, static_cast<std::size_t>(bytes_ - offset));
        if (n <= 0) {
            error = "cannot write the copy of the journal to " + file.fileName() + ": " +
                    (n < 0 ? Errno() : QString("the copy ended early"));
            file.remove();
            return {};
        }
    }
    file.close();
    return file.fileName();
}

void ServiceSnapshot::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    bytes_ = 0;
}

ServiceSnapshot FetchServiceSnapshot(const QString& socketPath, QString& error,
                                     std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const QString where = socketPath;
    Socket socket;
    if (socket.fd() < 0) {
        error = "cannot make a socket: " + Errno();
        return {};
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(socketPath);
    // An empty name, or one leaving no room for the terminating zero, is refused before
    // connecting.
    if (native.isEmpty() || static_cast<std::size_t>(native.size()) >= sizeof address.sun_path) {
        error = "the journal service's socket " + where + " is no name a socket can have";
        return {};
    }
    std::memcpy(address.sun_path, native.constData(), static_cast<std::size_t>(native.size()));
    // A service whose backlog is full is waited for, but no longer than the
    // whole exchange may take.
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(limit);
    // The limit split into seconds and microseconds: 2500 ms gives 2 s and 500000 µs. A connect
    // that runs out of it fails with EAGAIN or EINPROGRESS, handled below.
    timeval connectLimit{static_cast<time_t>(whole.count() / 1000000),
                         static_cast<suseconds_t>(whole.count() % 1000000)};
    ::setsockopt(socket.fd(), SOL_SOCKET, SO_SNDTIMEO, &connectLimit, sizeof connectLimit);
    if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno == ENOENT || errno == ECONNREFUSED || errno == ENOTDIR) {
            error = "the journal service is not running at " + where;
        } else if (errno == EAGAIN || errno == EINPROGRESS) {
            error = "the journal service at " + where + " did not take the connection within " +
                    Seconds(limit);
        } else if (errno == EACCES || errno == EPERM) {
            error = "the journal service's socket " + where + " cannot be opened: " + Errno();
        } else {
            error = "cannot reach the journal service at " + where + ": " + Errno();
        }
        return {};
    }
    static constexpr char kAsk[] = "{\"snapshot\": true}\n";
    // A service that refused the connection has closed it already: its
    // answer says why, so a failed send is not the end.
    [[maybe_unused]] const ssize_t sent = ::send(socket.fd(), kAsk, sizeof kAsk - 1, MSG_NOSIGNAL);

    QByteArray answer;
    std::vector<int> received;
    // The time left is worked out afresh each pass, so interrupted or empty polls never stretch
    // the exchange past the deadline.
    while (!answer.contains('\n')) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            CloseAll(received);
            error = "the journal service at " + where + " did not answer within " + Seconds(limit);
            return {};
        }
        pollfd wait{socket.fd(), POLLIN, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) {
            CloseAll(received);
            error = "cannot wait for the journal service: " + Errno();
            return {};
        }
        if (ready <= 0) {
            continue;
        }
        char buffer[4096];
        iovec data{buffer, sizeof buffer};
        // Room for four descriptors; more in one message sets MSG_CTRUNC, which is refused below
        // as an unreadable answer.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        // MSG_CMSG_CLOEXEC gives received descriptors close-on-exec at once, as the socket has;
        // MSG_DONTWAIT keeps a wakeup with nothing to read from blocking.
        const ssize_t n = ::recvmsg(socket.fd(), &message, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                continue;
            }
            CloseAll(received);
            error = "the connection to the journal service at " + where + " was lost: " + Errno();
            return {};
        }
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
             header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS) {
                // The header's payload over sizeof(int) is how many descriptors it carries; each
                // is collected so every error path can close it.
                const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                for (std::size_t i = 0; i < count; ++i) {
                    int fd = -1;
                    std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
                    received.push_back(fd);
                }
            }
        }
        if (n == 0) {
            CloseAll(received);
            error = answer.isEmpty() ? "the journal service at " + where +
                                           " closed the connection without answering"
                                     : "the journal service at " + where +
                                           " closed the connection in the middle of its answer";
            return {};
        }
        answer.append(buffer, n);
        if ((message.msg_flags & MSG_CTRUNC) != 0 || answer.size() > kMaxAnswer) {
            CloseAll(received);
            error = "the journal service at " + where + " sent an answer this program cannot read";
            return {};
        }
    }

    // Only the first line is parsed. Text that is not JSON gives an empty object, which falls to
    // the no-copy error below.
    const QJsonObject reply = QJsonDocument::fromJson(answer.left(answer.indexOf('\n'))).object();
    // The descriptor comes with the answer's first byte: more than one is
    // none the service sends.
    const int copy = received.size() == 1 ? received.front() : -1;
    if (copy < 0) {
        CloseAll(received);
    }
    if (reply.value("error").isString()) {
        // The one descriptor was kept out of CloseAll above, so it is closed here.
        if (copy >= 0) {
            ::close(copy);
        }
        error = "the journal service refused: " + reply.value("error").toString();
        return {};
    }
    // toInteger(-1) turns a missing or non-numeric size into -1, which the check below refuses.
    ServiceSnapshot snapshot(copy, reply.value("bytes").toInteger(-1));
    if (reply.value("ok") != QJsonValue(true) || !snapshot.valid() || snapshot.bytes() < 0) {
        error = "the journal service at " + where + " sent no copy of the journal";
        return {};
    }
    // Read as immutable, the copy must be one nobody can change: sealed
    // against writing, at the size the service said.
    struct stat st {};
    // F_GET_SEALS is negative for a file that cannot carry seals; all three seals must be set, so
    // the size checked here is the one the copy keeps.
    const int seals = ::fcntl(copy, F_GET_SEALS);
    constexpr int kNeeded = F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW;
    if (::fstat(copy, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != snapshot.bytes() ||
        seals < 0 || (seals & kNeeded) != kNeeded) {
        error = "the journal service at " + where +
                " sent a copy of the journal that is not sealed at its size";
        return {};
    }
    return snapshot;
}

}  // namespace haldra::journal
