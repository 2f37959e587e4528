/*
 * Serves the panels' connections from one poll loop. Serve accepts connections, with a limit
 * overall and one per account uid. It reads newline-ended lines, and Take either asks for a
 * snapshot or parses a row, stamps it with the peer's account, process and host, and puts it in
 * the sink, adding an answer line to the connection's out. Snapshots are made on a separate
 * thread: AskForCopy queues the connection's number under copyMutex_, CopyLoop makes a sealed
 * memory-file copy, queues it and signals the eventfd, and TakeCopies gives it to its connection.
 * Write sends the answers and passes the copy's descriptor with the first byte of its own answer.
 */
#include "journald/service.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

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
// Copies of the journal an account may wait for or hold at once: each is
// the journal's size in memory until its reader lets go of it.
constexpr std::size_t kMaxCopiesOfAnAccount = 4;

void Log(const std::string& text) {
    std::fprintf(stderr, "haldra-journald: %s\n", text.c_str());
}

std::string Errno() {
    return std::strerror(errno);
}

// Each CopyJournal call takes the next number, so every call opens its Qt connection under a name
// of its own; Qt keeps connections by name for the whole process.
std::atomic<int> copyCount{0};

// The line asks for a copy of the journal: a JSON object with the key
// "snapshot". Only lines that mention it are parsed for it, so that rows
// are parsed once.
bool AsksForSnapshot(const QByteArray& line, std::string& refusal) {
    // Only lines that hold the quoted key go on to the JSON parser below.
    if (!line.contains("\"snapshot\"")) {
        return false;
    }
    const QJsonDocument document = QJsonDocument::fromJson(line);
    // A line that mentions the key but is no object holding it, such as a row whose text contains
    // "snapshot", is left to the row parser.
    if (!document.isObject() || !document.object().contains("snapshot")) {
        return false;
    }
    const QJsonObject message = document.object();
    // Still counts as a snapshot request, with a refusal, so it is never taken as a row:
    // {"snapshot": false} returns true and is refused.
    if (message.size() != 1 || message.value("snapshot") != QJsonValue(true)) {
        refusal = "a snapshot is asked for with {\"snapshot\": true} alone";
    }
    return true;
}

// QJsonObject orders its keys, so the answer reads {"bytes":4096,"ok":true} followed by a line
// feed.
QByteArray CopyReply(std::int64_t bytes) {
    return QJsonDocument(QJsonObject{{"ok", true}, {"bytes", static_cast<qint64>(bytes)}})
               .toJson(QJsonDocument::Compact) +
           '\n';
}

}  // namespace

JournalCopy CopyJournal(const QString& path) {
    JournalCopy copy;
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        copy.error = "there is no journal yet";
        return copy;
    }
    // VACUUM INTO copies the rows as one read transaction sees them, while
    // the writer goes on, and writes the copy as a journal of its own in
    // rollback mode, with nothing beside it; its rows keep their rowids,
    // which a reader's pages are keyed on. It writes to a path, and SQLite
    // follows /proc/self/fd/N to the name of the memory file behind it, so
    // the copy is made in a folder of this service's own and then moved
    // into the memory file.
    const QTemporaryDir folder(QDir::tempPath() + "/haldra-journald-copy-XXXXXX");
    // The folder and the copy in it are removed when folder goes out of scope at return, after the
    // bytes have been moved into the memory file.
    if (!folder.isValid()) {
        copy.error = "cannot make a folder for the copy: " + folder.errorString().toStdString();
        return copy;
    }
    const QString made = folder.filePath("journal.sqlite");
    const QString name = "haldra-journald-copy-" + QString::number(copyCount++);
    {
        // The handle lives in this block so that it is gone before removeDatabase, which Qt
        // expects to run only once no QSqlDatabase of that name remains.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name);
        db.setDatabaseName(path);
        // Read-only: a copy never makes or changes the journal; the writer
        // is waited for while it commits.
        db.setConnectOptions("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000");
        if (!db.open()) {
            copy.error = "cannot open the journal: " + db.lastError().text().toStdString();
        } else {
            QSqlQuery query(db);
            query.prepare("VACUUM INTO ?");
            query.addBindValue(made);
            if (!query.exec()) {
                copy.error = "the copy failed: " + query.lastError().text().toStdString();
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    if (!copy.error.empty()) {
        return copy;
    }
    // Both are opened before either is checked; the checks below report the first failure, and the
    // cleanup after them closes whichever did open.
    const int from = ::open(QFile::encodeName(made).constData(), O_RDONLY | O_CLOEXEC);
    const int fd = ::memfd_create("haldra-journal-snapshot", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    struct stat st {};
    if (from < 0 || ::fstat(from, &st) != 0) {
        copy.error = "cannot read the copy: " + Errno();
    } else if (fd < 0) {
        copy.error = "cannot make a memory file for the copy: " + Errno();
    } else {
        off_t offset = 0;
        // sendfile may move fewer bytes than asked, so the loop runs until offset reaches the
        // size; a 0 before then means the file ended before the size fstat gave.
        while (offset < st.st_size) {
            const ssize_t n =
                ::sendfile(fd, from, &offset, static_cast<std::size_t>(st.st_size - offset));
            if (n <= 0) {
                copy.error = "cannot move the copy into memory: " +
                             (n < 0 ? Errno() : std::string("it ended early"));
                break;
            }
        }
    }
    // Sealed, the copy is one nobody, this service included, can change
    // under its reader.
    if (copy.error.empty() &&
        ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        copy.error = "the copy cannot be sealed: " + Errno();
    }
    if (from >= 0) {
        ::close(from);
    }
    // On any error the memory file is closed here, so a copy leaves with a descriptor only when it
    // is complete and sealed.
    if (!copy.error.empty()) {
        if (fd >= 0) {
            ::close(fd);
        }
        return copy;
    }
    // From here the caller owns fd and must close it.
    copy.fd = fd;
    copy.bytes = st.st_size;
    return copy;
}

std::string AccountName(uid_t uid) {
    // sysconf returns -1 when the system sets no limit; the buffer then starts at 16 KiB.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    while (true) {
        passwd entry{};
        passwd* found = nullptr;
        const int error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
        // ERANGE doubles the buffer (16384, 32768, …) while it is under 1 MiB; after that, or when
        // there is no entry or an empty name, the uid in decimal is returned, so a row still names
        // its account.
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
    // SO_PEERCRED gives the peer's credentials from the time it connected; a short result is not
    // used.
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
    // Only entries are stamped, and the stamp overwrites whatever station fields the panel sent; a
    // profile keeps no station.
    if (auto* entry = std::get_if<journal::Entry>(&row)) {
        entry->station.host = host;
        entry->station.user = peer.user;
        entry->station.processId = peer.processId;
        entry->station.processStart = peer.processStart;
    }
}

// The listener is made nonblocking and close-on-exec here because a socket the service manager
// passes need not have those flags. Without the eventfd no copier thread starts, and every
// snapshot is refused.
JournalService::JournalService(int listener, journal::RowSink& sink, Journal journal,
                               const Clock& clock)
    : listener_(listener),
      sink_(sink),
      clock_(clock),
      host_(journal::ThisStation().host),
      journal_(std::move(journal)),
      copiesDoneFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    ::fcntl(listener_, F_SETFL, ::fcntl(listener_, F_GETFL) | O_NONBLOCK);
    ::fcntl(listener_, F_SETFD, FD_CLOEXEC);
    if (copiesDoneFd_ < 0) {
        Log("eventfd: " + Errno() + "; readers are refused copies of the journal");
    } else {
        copier_ = std::thread([this] { CopyLoop(); });
    }
}

// ending_ is set and the queue is cleared under the lock, so the copier returns after the copy it
// may be making. It is joined before copiesDone_ is emptied, so no copy is added after that and
// every descriptor is closed.
JournalService::~JournalService() {
    {
        const std::lock_guard lock(copyMutex_);
        ending_ = true;
        copiesAsked_.clear();
    }
    copyWake_.notify_all();
    if (copier_.joinable()) {
        copier_.join();
    }
    for (CopyDone& done : copiesDone_) {
        if (done.copy.fd >= 0) {
            ::close(done.copy.fd);
        }
    }
    for (auto& [fd, connection] : connections_) {
        Drop(connection);
    }
    if (copiesDoneFd_ >= 0) {
        ::close(copiesDoneFd_);
    }
    ::close(listener_);
}

// A copy that was never sent is closed together with its connection.
void JournalService::Drop(Connection& connection) {
    if (connection.copyFd >= 0) {
        ::close(connection.copyFd);
        connection.copyFd = -1;
    }
    ::close(connection.fd);
}

// The lock is held only while the queues are touched. It is released during settle and the copy,
// so the loop's AskForCopy and TakeCopies never wait on a slow copy. Copies are made one at a
// time, in the order they were asked for.
void JournalService::CopyLoop() {
    std::unique_lock lock(copyMutex_);
    while (true) {
        copyWake_.wait(lock, [this] { return ending_ || !copiesAsked_.empty(); });
        if (ending_) {
            return;
        }
        const std::uint64_t number = copiesAsked_.front();
        copiesAsked_.pop_front();
        lock.unlock();
        // Runs before each copy, so that rows already answered are in the file the copy reads.
        if (journal_.settle) {
            journal_.settle();
        }
        JournalCopy copy = CopyJournal(journal_.path);
        lock.lock();
        copiesDone_.push_back({number, std::move(copy)});
        const std::uint64_t one = 1;
        // Adds 1 to the eventfd's counter, which wakes Serve's poll.
        [[maybe_unused]] const ssize_t written = ::write(copiesDoneFd_, &one, sizeof one);
    }
}

void JournalService::AskForCopy(Connection& connection) {
    // copyGiven stays true after the copy is sent, so a connection that received a copy counts
    // against its account until it closes; with four such connections, a fifth request is refused.
    std::size_t ofTheAccount = 0;
    for (const auto& [fd, each] : connections_) {
        const bool holds = each.snapshot == Snapshot::Copying || each.copyGiven;
        ofTheAccount += each.peer.uid == connection.peer.uid && holds ? 1 : 0;
    }
    // Set before the checks, so a refused request also stops TakeLines from taking further lines
    // on this connection.
    connection.snapshot = Snapshot::Answered;
    if (copiesDoneFd_ < 0) {
        connection.out += journal::RefusedReply("the service cannot make copies now");
        return;
    }
    if (ofTheAccount >= kMaxCopiesOfAnAccount) {
        Log("refused a snapshot to " + Who(connection) + ": the account holds " +
            std::to_string(ofTheAccount) + " already");
        connection.out +=
            journal::RefusedReply("too many snapshots of this account at once; close one first");
        return;
    }
    connection.snapshot = Snapshot::Copying;
    {
        const std::lock_guard lock(copyMutex_);
        // Queued by connection number, not by fd: an fd may be reused by a new connection while
        // the copy is being made, but a number never is.
        copiesAsked_.push_back(connection.number);
    }
    copyWake_.notify_all();
}

void JournalService::TakeCopies() {
    std::uint64_t count = 0;
    // The read resets the counter to zero; every finished copy is taken below, however many writes
    // there were.
    [[maybe_unused]] const ssize_t read = ::read(copiesDoneFd_, &count, sizeof count);
    std::deque<CopyDone> done;
    {
        const std::lock_guard lock(copyMutex_);
        // Swapped out under the lock so the copies are handed out without holding it.
        done.swap(copiesDone_);
    }
    for (CopyDone& each : done) {
        Connection* connection = nullptr;
        for (auto& [fd, candidate] : connections_) {
            if (candidate.number == each.connection) {
                connection = &candidate;
                break;
            }
        }
        // A closing connection is treated like a gone one and gets no copy.
        if (connection == nullptr || connection->closing) {
            // Its reader went away while it was made.
            if (each.copy.fd >= 0) {
                ::close(each.copy.fd);
            }
            continue;
        }
        connection->snapshot = Snapshot::Answered;
        if (each.copy.fd < 0) {
            Log("no snapshot for " + Who(*connection) + ": " + each.copy.error);
            connection->out += journal::RefusedReply(QString::fromStdString(each.copy.error));
            continue;
        }
        connection->copyFd = each.copy.fd;
        connection->copyGiven = true;
        // The offset in out where the copy's answer starts: with 30 bytes of earlier answers
        // waiting, copyAt is 30 and Write sends those 30 bytes first.
        connection->copyAt = connection->out.size();
        connection->out += CopyReply(each.copy.bytes);
    }
}

std::string JournalService::Who(const Connection& connection) const {
    return connection.peer.user + " (process " + std::to_string(connection.peer.processId) + ")";
}

void JournalService::Accept() {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        // EAGAIN, EINTR or ECONNABORTED (the peer left before it was taken) need nothing more than
        // the next poll.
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
    // Without the peer's credentials, none of its rows could be stamped.
    if (!PeerOf(fd, connection.peer)) {
        Log("a connection whose other end the system does not tell was closed: " + Errno());
        ::close(fd);
        return;
    }
    // Connections that are closing but still sending answers count too.
    std::size_t ofTheAccount = 0;
    for (const auto& [other, each] : connections_) {
        ofTheAccount += each.peer.uid == connection.peer.uid ? 1 : 0;
    }
    if (ofTheAccount >= kMaxConnectionsOfAnAccount) {
        Log("refused a connection of " + Who(connection) + ": the account has " +
            std::to_string(ofTheAccount) + " already");
        // One attempt, never waited on; whatever it returns, the socket is closed.
        const QByteArray reply =
            journal::RefusedReply("too many connections of this account at once");
        [[maybe_unused]] const ssize_t sent =
            ::send(fd, reply.constData(), static_cast<std::size_t>(reply.size()),
                   MSG_NOSIGNAL | MSG_DONTWAIT);
        ::close(fd);
        return;
    }
    // Numbers start at 1 and only grow, which is what copy requests are matched on.
    connection.number = ++lastConnection_;
    connections_.emplace(fd, std::move(connection));
}

void JournalService::Take(Connection& connection, const QByteArray& line) {
    if (std::string refusal; AsksForSnapshot(line, refusal)) {
        if (!refusal.empty()) {
            Log("refused a message from " + Who(connection) + ": " + refusal);
            connection.out += journal::RefusedReply(QString::fromStdString(refusal));
        } else {
            AskForCopy(connection);
        }
        return;
    }
    ParsedMessage parsed =
        ParseRowMessage(std::string_view(line.constData(), static_cast<std::size_t>(line.size())));
    if (!parsed.row) {
        Log("refused a message from " + Who(connection) + ": " + parsed.refusal);
        connection.out += journal::RefusedReply(QString::fromStdString(parsed.refusal));
        return;
    }
    journal::HeldRow& row = *parsed.row;
    Stamp(row, connection.peer, host_);
    // lastSent_ maps an entry's id to the exact message of its last version. If a panel sends the
    // same version again, for example after losing its answer, the sink is not called, but the
    // panel is still answered as accepted below.
    if (auto* entry = std::get_if<journal::Entry>(&row)) {
        // Told apart before the service's time goes on it: a version sent
        // again is the same version, whenever it came.
        QByteArray version = journal::RowMessage(row);
        auto last = lastSent_.find(entry->id);
        if (last == lastSent_.end() || last->second != version) {
            const WallTime now = clock_.Now();
            entry->receivedUtcMs = now.seconds * 1000 + now.millis;
            sink_.Put(*entry);
            // Only a new id joins the order, so ids are forgotten in the order they were first
            // seen: the 4097th id evicts the oldest, and a version of that id sent again is put
            // again.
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
    // The loop stops once 64 KiB of answers wait unread, so the lines of a panel that does not
    // read stay in in; Write takes them again after its answers drain.
    while (!connection.closing && connection.snapshot == Snapshot::None &&
           connection.out.size() < kMaxUnreadAnswers) {
        const qsizetype newline = connection.in.indexOf('\n');
        // Too long means either no newline in limit bytes or more, or a line that with its newline
        // exceeds limit. For example, a newline at index limit-1 gives a line of exactly limit
        // bytes with its newline, which is taken; a newline at index limit is refused.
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
        // A snapshot request must be the connection's last line; anything already buffered after
        // it closes the connection.
        if (connection.snapshot != Snapshot::None && !connection.in.isEmpty()) {
            Log("closed the connection of " + Who(connection) +
                ": it sent more after asking for a snapshot");
            connection.closing = true;
            connection.in.clear();
            return;
        }
    }
}

bool JournalService::Read(Connection& connection) {
    char buffer[65536];
    // At most 64 KiB per poll wakeup; more stays in the socket for the next round.
    const ssize_t n = ::recv(connection.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            return true;
        }
        Log("the connection of " + Who(connection) + " was lost: " + Errno());
        return false;
    }
    // End of stream: a partial line still buffered is dropped and logged.
    if (n == 0) {
        if (!connection.in.isEmpty()) {
            Log("the connection of " + Who(connection) +
                " closed in the middle of a message; its " + std::to_string(connection.in.size()) +
                " bytes were not taken");
        }
        return false;
    }
    // Bytes arriving after a snapshot request close the connection before they are buffered.
    if (connection.snapshot != Snapshot::None) {
        Log("closed the connection of " + Who(connection) +
            ": it sent more after asking for a snapshot");
        return false;
    }
    connection.in.append(buffer, n);
    TakeLines(connection);
    return true;
}

// Sends bytes, the copy's descriptor with the first of them.
ssize_t SendWithCopy(int socket, const char* bytes, std::size_t size, int copyFd) {
    // One SCM_RIGHTS control message with one int. The kernel gives the reader a descriptor of its
    // own for the same memory file.
    iovec data{const_cast<char*>(bytes), size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &copyFd, sizeof(int));
    return ::sendmsg(socket, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
}

bool JournalService::Write(Connection& connection) {
    while (!connection.out.isEmpty()) {
        // The answers before the copy's go first, so that its descriptor
        // rides on the first byte of its own answer.
        const bool withCopy = connection.copyFd >= 0 && connection.copyAt == 0;
        // While a copy waits and copyAt > 0, only the bytes before its answer are sent: with
        // copyAt 30, at most 30 bytes go, and if 12 of them go, copyAt becomes 18.
        const qsizetype size =
            connection.copyFd >= 0 && !withCopy ? connection.copyAt : connection.out.size();
        const ssize_t n = withCopy
                              ? SendWithCopy(connection.fd, connection.out.constData(),
                                             static_cast<std::size_t>(size), connection.copyFd)
                              : ::send(connection.fd, connection.out.constData(),
                                       static_cast<std::size_t>(size), MSG_NOSIGNAL | MSG_DONTWAIT);
        // Once any byte has gone with the descriptor, the reader has it, even if the rest of the
        // answer follows in plain sends.
        if (n > 0 && connection.copyFd >= 0) {
            if (withCopy) {
                // The reader has it now (or the kernel does, for it).
                ::close(connection.copyFd);
                connection.copyFd = -1;
            } else {
                connection.copyAt -= n;
            }
        }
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
    if (!connection.in.isEmpty() && connection.snapshot == Snapshot::None) {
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
        // The listener keeps its place in fds even while it is not polled, so entries 0 to 2 are
        // always stop, listener and copies.
        const bool accepting = connections_.size() < kMaxConnections && now >= acceptAgainAt_;
        fds.push_back({listener_, static_cast<short>(accepting ? POLLIN : 0), 0});
        fds.push_back({copiesDoneFd_, POLLIN, 0});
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
        // Waits with no limit unless accepting is paused; while paused, it waits until the pause
        // ends plus 1 ms, so that rounding down to milliseconds cannot wake the loop early.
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
        // Any event on the signalfd ends the loop.
        if (fds[0].revents != 0) {
            break;
        }
        if (fds[1].revents & POLLIN) {
            Accept();
        }
        if (fds[2].revents & POLLIN) {
            TakeCopies();
        }
        // fds was built before Accept, so a connection taken this round is polled from the next
        // round on; each fd is looked up again because only the current connection is ever erased.
        for (std::size_t i = 3; i < fds.size(); ++i) {
            if (fds[i].revents == 0) {
                continue;
            }
            Connection& connection = connections_.at(fds[i].fd);
            bool keep = true;
            // POLLHUP and POLLERR go to Read too, so that recv reports the end or the error.
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                keep = Read(connection);
            }
            if (keep) {
                // A closing connection is dropped only once its out is empty, so the refusal of an
                // overlong line is sent first.
                keep = Write(connection) && !(connection.closing && connection.out.isEmpty());
            }
            if (!keep) {
                Drop(connection);
                connections_.erase(fds[i].fd);
            }
        }
    }
    // Answers already earned go out while the panels read them.
    const auto until = std::chrono::steady_clock::now() + kAnswerLimit;
    // Spends at most kAnswerLimit on this, however many panels are still reading.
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
                // Clearing out leaves a connection whose panel went away out of the next round, so
                // the loop ends once nothing is left to send.
                connection.out.clear();
            }
        }
    }
    // Drop also closes any copy that was never sent.
    for (auto& [fd, connection] : connections_) {
        Drop(connection);
    }
    connections_.clear();
}

}  // namespace haldra::journald
