/*
 * Queues journal rows in memory and hands them, one JSON line each, to the station's journal
 * service over a Unix socket from a thread of its own. Put and PutProfile append under the mutex
 * and wake the thread through an eventfd. Run first takes in rows and loss notes an earlier run
 * held, then connects and lets Converse send up to kInFlight rows ahead, matching each answer line
 * to the queue's front in order, and waits retryInterval between tries. Acknowledged pops the
 * front and removes a held file once its last row is taken; End sets the stop deadline, joins the
 * thread and holds or notes what is left.
 */
#include "journal/service_sink.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

namespace haldra::journal {

namespace {

// Rows sent ahead of their acknowledgements: enough to keep the socket
// busy, few enough that a lost connection sends little again.
constexpr std::size_t kInFlight = 64;

QString Errno(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Counts for the rows' details: 1 gives "1 journal record", 3 gives "3 journal records".
std::string Records(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " journal record" : " journal records");
}

// The same file always gives the same id, so that a row telling of it,
// sent twice after a crash, stays one row.
std::string IdOf(const QString& file) {
    // A version 5 UUID is a hash of the fixed namespace and the file name's UTF-8 bytes, so the id
    // depends only on the path.
    static const QUuid kNamespace("{6f1c2a7e-5b0d-4c41-9a57-3e8d2b9f0c14}");
    return QUuid::createUuidV5(kNamespace, file.toUtf8())
        .toString(QUuid::WithoutBraces)
        .toStdString();
}

// Connects without waiting: a service whose backlog is full counts as away.
int ConnectTo(const QString& path, QString& problem) {
    const QByteArray native = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must keep room for the terminating zero that the zero-initialised address supplies,
    // hence >= rather than >: a path of exactly sizeof sun_path bytes is refused.
    if (static_cast<std::size_t>(native.size()) >= sizeof address.sun_path) {
        problem = path + ": the name is too long for a socket";
        return -1;
    }
    std::memcpy(address.sun_path, native.constData(), static_cast<std::size_t>(native.size()));
    // Non-blocking, so connect fails at once when the backlog is full instead of waiting; the same
    // descriptor is then polled in Converse.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        problem = Errno(errno);
        return -1;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // No socket, or one its service left behind: the service is not
        // running, which says more to an operator than the system's words.
        problem = errno == ENOENT || errno == ECONNREFUSED ? "nothing listens at " + path
                                                           : path + ": " + Errno(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// HeldRowJson gives the object a held file's line has; the newline is what the service splits its
// input on.
QByteArray RowMessage(const HeldRow& row) {
    return QJsonDocument(HeldRowJson(row)).toJson(QJsonDocument::Compact) + '\n';
}

// The problem field is added only when non-empty, so an acceptance while the writer works is
// exactly {"ok":true}.
QByteArray AcceptedReply(const std::string& problem) {
    QJsonObject reply{{"ok", true}};
    if (!problem.empty()) {
        reply.insert("problem", QString::fromStdString(problem));
    }
    return QJsonDocument(reply).toJson(QJsonDocument::Compact) + '\n';
}

QByteArray RefusedReply(const QString& why) {
    return QJsonDocument(QJsonObject{{"error", why}}).toJson(QJsonDocument::Compact) + '\n';
}

// Members are set in declaration order, so the eventfd exists before the thread is made; the
// thread is started only in the body, once every member is set, so Run can use them all from its
// first line.
ServiceSink::ServiceSink(QString socketPath, const Clock& clock, Options options)
    : socketPath_(std::move(socketPath)),
      clock_(clock),
      retryInterval_(options.retryInterval),
      exitLimit_(options.exitLimit),
      holdFolders_(options.holdFolders ? *options.holdFolders : DefaultHoldFolders()),
      wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      thread_(QThread::create([this] { Run(); })) {
    thread_->start();
}

// End joins the thread before the eventfd is closed here, so the thread never polls a closed
// descriptor.
ServiceSink::~ServiceSink() {
    const JournalWriter::Ending ending = End();
    const QString text = EndingText(ending, socketPath_);
    if (!text.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(text));
    }
    if (wakeFd_ >= 0) {
        ::close(wakeFd_);
    }
}

void ServiceSink::Wake() {
    const std::uint64_t one = 1;
    // Nothing to do when it fails: the counter is full, so the thread wakes anyway.
    [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
}

void ServiceSink::Enqueue(HeldRow row) {
    {
        std::lock_guard lock(mutex_);
        // A new row has source 0: it came from no held file, so its acknowledgement removes no
        // file.
        queue_.push_back({std::move(row), 0});
        health_.waiting = queue_.size();
    }
    Wake();
}

void ServiceSink::Put(const Entry& entry) {
    Enqueue(entry);
}

void ServiceSink::PutProfile(const StoredProfile& profile) {
    Enqueue(profile);
}

// failing is checked first, so while the service is unreachable the serviceProblem from its last
// answer is not reported.
std::string ServiceSink::NotDurableBecause() const {
    std::lock_guard lock(mutex_);
    if (health_.failing) {
        return "the journal service is not answering: " + health_.problem.toStdString();
    }
    if (!health_.serviceProblem.isEmpty()) {
        return "the journal service cannot write the journal: " +
               health_.serviceProblem.toStdString();
    }
    return {};
}

// Returns a copy taken under the lock, so the counts read together even while the thread goes on
// changing them.
ServiceSink::Health ServiceSink::health() const {
    std::lock_guard lock(mutex_);
    return health_;
}

bool ServiceSink::Flush(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // Acknowledged notifies drained_ whenever the queue empties; the predicate also returns at
    // once when it is already empty. Refused rows sit in refused_, not the queue, so they never
    // keep Flush waiting.
    return drained_.wait_for(lock, limit, [this] { return queue_.empty(); });
}

// Runs on the sink's thread before the first connection: each loss note becomes one journal row,
// and each held file one journal row telling of it followed by the file's own rows, all tagged
// with a source number.
void ServiceSink::TakeInHeld() {
    const std::vector<HeldFile> held = ReadHeldFiles(holdFolders_, socketPath_);
    const std::vector<LostNote> notes = ReadLostNotes(holdFolders_, socketPath_);
    if (held.empty() && notes.empty()) {
        return;
    }
    const auto journalRow = [](std::int64_t utcMs, const QString& file, std::string detail) {
        Entry row;
        row.id = IdOf(file);
        row.kind = Kind::Journal;
        row.station = ThisStation();
        row.startedUtcMs = utcMs;
        row.detail = std::move(detail);
        return row;
    };
    // Gathered apart and inserted in one step, so rows Put already queued stay behind them in
    // their own order.
    std::deque<Queued> head;
    std::lock_guard lock(mutex_);
    // Source numbers start at 1 because 0 means no held file.
    int source = 0;
    for (const LostNote& note : notes) {
        // A note's source counts one row, its own journal row, so the note file is removed once
        // that is acknowledged.
        sources_[++source] = {note.file, 1};
        head.push_back({journalRow(note.lostUtcMs, note.file,
                                   Records(note.count) +
                                       " lost: when the program ended they could not be handed "
                                       "to the journal service nor kept elsewhere."),
                        source});
    }
    for (const HeldFile& file : held) {
        std::string detail = Records(file.rows.size()) +
                             " held over: when the program ended the journal service had not "
                             "taken them (" +
                             file.problem.toStdString() + "); they were kept in " +
                             file.file.toStdString() + " and handed over at the next start.";
        if (file.unreadable > 0) {
            detail += " " + Records(file.unreadable) +
                      " more could not be read back from that file and are lost.";
        }
        // The file's rows plus its journal row: with 5 rows, left is 6, and the file is removed
        // only at the sixth acknowledgement.
        sources_[++source] = {file.file, file.rows.size() + 1};
        head.push_back({journalRow(file.heldUtcMs, file.file, detail), source});
        for (const HeldRow& row : file.rows) {
            head.push_back({row, source});
        }
    }
    // Older than anything this run puts, they go first.
    queue_.insert(queue_.begin(), head.begin(), head.end());
    health_.waiting = queue_.size();
}

// episodes counts only the change from answering to failing, so repeated failed tries while away
// count once.
void ServiceSink::Away(const QString& problem) {
    std::lock_guard lock(mutex_);
    if (!health_.failing) {
        ++health_.episodes;
    }
    health_.failing = true;
    health_.problem = problem;
}

// Called with the lock held and a non-empty queue; it always takes the front, since the service
// answers in the order rows were sent.
void ServiceSink::Acknowledged(std::unique_lock<std::mutex>& lock, bool refused, const QString& why,
                               const QString& serviceProblem) {
    Queued front = std::move(queue_.front());
    queue_.pop_front();
    health_.waiting = queue_.size();
    if (refused) {
        // Kept, with the file it came from, and held again at the end.
        ++health_.refused;
        health_.problem = "the journal service refused a record: " + why;
        refused_.push_back(std::move(front));
    } else {
        ++health_.sent;
        health_.serviceProblem = serviceProblem;
        if (front.source != 0) {
            auto source = sources_.find(front.source);
            if (source != sources_.end() && --source->second.left == 0) {
                const QString file = source->second.file;
                sources_.erase(source);
                // The lock is dropped around the file removal so Put and health() are not held up
                // by the disk; the entry is erased first, so no later acknowledgement reaches it.
                lock.unlock();
                QFile::remove(file);
                lock.lock();
            }
        }
    }
    if (queue_.empty()) {
        drained_.notify_all();
    }
}

// Rows leave the queue only when their answer arrives, so after a lost connection the next
// Converse sends again from the same front. Returns empty only when stopping and either the queue
// is empty or the deadline passed.
QString ServiceSink::Converse(int socket) {
    QByteArray out;
    QByteArray in;
    std::size_t inFlight = 0;  // rows at the queue's front sent on this connection
    QString lost;              // why sending failed; the answers are read to the end
    std::unique_lock lock(mutex_);
    while (true) {
        if (stopping_ && (queue_.empty() || std::chrono::steady_clock::now() >= stopBy_)) {
            return {};
        }
        // Rows already in out are counted in inFlight, so each pass appends only rows not yet sent
        // on this connection.
        while (lost.isEmpty() && inFlight < queue_.size() && inFlight < kInFlight) {
            QByteArray message = RowMessage(queue_[inFlight].row);
            if (message.size() > static_cast<qsizetype>(kMaxMessageBytes)) {
                // The service would refuse it and close the connection:
                // set aside here once it is at the front.
                if (inFlight == 0) {
                    // Acknowledged takes the front and the loop goes on at index 0; an oversized
                    // row behind others waits until they are answered.
                    Acknowledged(lock, true, "the record is larger than a message may be");
                    continue;
                }
                break;
            }
            out += message;
            ++inFlight;
        }
        // The stop state is copied under the lock, so the poll below runs unlocked and Put can
        // queue rows meanwhile.
        const bool stopping = stopping_;
        const auto stopBy = stopBy_;
        lock.unlock();

        int timeout = -1;
        if (stopping) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                stopBy - std::chrono::steady_clock::now());
            // duration_cast truncates, so the +1 makes poll wait past the deadline rather than
            // just short of it: 2.4 ms left gives 2, then 3 ms. When not stopping, -1 waits for
            // the socket or the eventfd alone.
            timeout = static_cast<int>(std::max<std::int64_t>(0, left.count()) + 1);
        }
        // POLLOUT is asked for only while bytes wait, since a writable socket would otherwise wake
        // poll at once on every pass.
        pollfd fds[2] = {{socket, static_cast<short>(POLLIN | (out.isEmpty() ? 0 : POLLOUT)), 0},
                         {wakeFd_, POLLIN, 0}};
        if (::poll(fds, 2, timeout) < 0 && errno != EINTR) {
            return "poll: " + Errno(errno);
        }
        // Reading the eventfd resets its counter, so one Wake does not keep poll returning; the
        // wake only makes the loop take newly queued rows or notice stopping.
        if (fds[1].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &count, sizeof count);
        }
        if (fds[0].revents & POLLOUT) {
            const ssize_t n = ::send(socket, out.constData(), static_cast<std::size_t>(out.size()),
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                // The answers the service sent before it went are read
                // still, so that rows it took are not sent to it again.
                lost = "the connection was lost: " + Errno(errno);
                out.clear();
            }
            if (n > 0) {
                // A send may take only part of out; the rest stays and goes when the socket is
                // writable again.
                out.remove(0, n);
            }
        }
        // POLLHUP and POLLERR lead to recv too, which then reports the end (0) or the error.
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            char buffer[4096];
            const ssize_t n = ::recv(socket, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0) {
                return lost.isEmpty() ? QString("the service closed the connection") : lost;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                return lost.isEmpty() ? "the connection was lost: " + Errno(errno) : lost;
            }
            if (n > 0) {
                in.append(buffer, n);
            }
        }
        lock.lock();
        // Each complete line answers the oldest row in flight; a line that is not JSON gives an
        // empty object and so counts as a refusal with no reason given.
        for (qsizetype newline = in.indexOf('\n'); newline >= 0; newline = in.indexOf('\n')) {
            const QJsonObject reply = QJsonDocument::fromJson(in.left(newline)).object();
            in.remove(0, newline + 1);
            if (inFlight == 0) {
                return "the service answered a record that was not sent";
            }
            --inFlight;
            if (reply.value("ok").toBool()) {
                Acknowledged(lock, false, {}, reply.value("problem").toString());
            } else {
                const QString why = reply.value("error").toString();
                Acknowledged(lock, true, why.isEmpty() ? QString("no reason given") : why);
            }
        }
        // Checked after complete lines are taken out, so only an unfinished line longer than the
        // limit ends the connection.
        if (in.size() > static_cast<qsizetype>(kMaxMessageBytes)) {
            return "the service's answer is too long";
        }
    }
}

void ServiceSink::Run() {
    TakeInHeld();
    // Lets exactly one connection be tried after stopping began: set at the check, it ends the
    // loop at the next one.
    bool triedWhileStopping = false;
    while (true) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_ && (queue_.empty() || triedWhileStopping ||
                              std::chrono::steady_clock::now() >= stopBy_)) {
                return;
            }
            triedWhileStopping = stopping_;
        }
        QString problem;
        const int socket = ConnectTo(socketPath_, problem);
        if (socket >= 0) {
            {
                std::lock_guard lock(mutex_);
                // Reaching the socket clears failing; the problem text stays while refusals have
                // been counted, since it then tells why a row was refused.
                health_.failing = false;
                if (health_.refused == 0) {
                    health_.problem.clear();
                }
            }
            problem = Converse(socket);
            ::close(socket);
            if (problem.isEmpty()) {
                return;  // stopping, with nothing more to hand over
            }
        }
        Away(problem);
        // Waits for the next try; a row put meanwhile wakes the poll only to wait on.
        const auto next = std::chrono::steady_clock::now() + retryInterval_;
        while (true) {
            {
                // stopping_ is checked on every turn, since End's Wake arrives through the same
                // eventfd as a Put's and must end the wait early.
                std::lock_guard lock(mutex_);
                if (stopping_) {
                    break;
                }
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                next - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                break;
            }
            pollfd wake{wakeFd_, POLLIN, 0};
            if (::poll(&wake, 1, static_cast<int>(left.count()) + 1) > 0) {
                std::uint64_t count = 0;
                [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &count, sizeof count);
            }
        }
    }
}

// Only the first call sets the deadline. A second call, as from the destructor after an explicit
// End, finds the thread finished and both queues emptied, and returns an empty ending.
JournalWriter::Ending ServiceSink::End() {
    {
        std::lock_guard lock(mutex_);
        if (!stopping_) {
            stopping_ = true;
            stopBy_ = std::chrono::steady_clock::now() + exitLimit_;
        }
    }
    Wake();
    // The thread is joined before the queues are read, so it no longer changes them below.
    thread_->wait();

    std::lock_guard lock(mutex_);
    std::vector<HeldRow> rows;
    // Those refused came before those still queued.
    for (const Queued& each : refused_) {
        rows.push_back(each.row);
    }
    for (const Queued& each : queue_) {
        rows.push_back(each.row);
    }
    JournalWriter::Ending ending;
    if (rows.empty()) {
        return ending;
    }
    ending.unwritten = rows.size();
    ending.problem = health_.problem.isEmpty()
                         ? QString("the journal service did not take them in time")
                         : health_.problem;
    const WallTime now = clock_.Now();
    const std::int64_t utcMs = UtcMillis(now.seconds, now.millis);
    QString holdProblem;
    // Empty when no file could be written, with why in holdProblem.
    ending.heldIn = HoldRows(holdFolders_, socketPath_, utcMs, ending.problem, rows, holdProblem);
    if (!ending.heldIn.isEmpty()) {
        // Each row of an earlier run's file is in the new one now.
        for (const auto& [id, source] : sources_) {
            QFile::remove(source.file);
        }
        sources_.clear();
        refused_.clear();
        queue_.clear();
        health_.waiting = 0;
        return ending;
    }
    ending.holdProblem = holdProblem;
    // Rows an earlier run held stay in its file; the rest are lost.
    for (const auto* list : {&refused_, &queue_}) {
        for (const Queued& each : *list) {
            // Rows with a source still lie in their earlier file, which is kept since sources_ is
            // not cleared here, so only this run's rows count as lost: with 3 own rows and 2 from
            // a file, lost is 3.
            if (each.source == 0) {
                ++ending.lost;
            }
        }
    }
    if (ending.lost > 0) {
        ending.lostNotedIn = NoteLost(holdFolders_, socketPath_, utcMs, ending.lost);
    }
    refused_.clear();
    queue_.clear();
    health_.waiting = 0;
    return ending;
}

}  // namespace haldra::journal
