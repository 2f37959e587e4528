#include "journal/journal_sender.h"

#include <atomic>
#include <set>

#include <QDateTime>
#include <QDebug>

#include "journal/journal_store.h"
#include "journal/server_journal.h"

namespace haldra::journal {

namespace {

// Rows a transaction on the server takes: large enough that a backlog
// goes out quickly, small enough that a lost connection resends little.
constexpr int kBatchRows = 200;
// How long the end of the program goes on sending while the server answers.
constexpr auto kExitSendLimit = std::chrono::seconds(3);

QString NextConnectionName(const char* what) {
    static std::atomic<int> count{0};
    return QString("haldra-journal-sender-%1-%2").arg(what).arg(++count);
}

std::int64_t UtcMsNow(const Clock& clock) {
    const WallTime now = clock.Now();
    return UtcMillis(now.seconds, now.millis);
}

// The state and what waits, in words.
QString StateText(const QString& text, const QString& waiting,
                  const JournalSender::Health& health) {
    switch (health.state) {
        case JournalSender::State::Starting:
            return text + "connecting";
        case JournalSender::State::Connected:
            if (!health.problem.isEmpty()) {
                return text + "connected, " + waiting + " (" + health.problem + ")";
            }
            return text + (health.waiting == 0 ? QString("connected") : waiting);
        case JournalSender::State::Unreachable:
            return text + "unreachable since " +
                   QDateTime::fromMSecsSinceEpoch(health.sinceUtcMs).toString("HH:mm:ss") + ", " +
                   waiting + " (" + health.problem + ")";
    }
    return text;
}

}  // namespace

QString ServerStatusText(const ServerAddress& server, const JournalSender::Health& health) {
    const QString text = "Journal server " + server.Describe() + ": ";
    const QString waiting =
        QString("%1 row%2 waiting").arg(health.waiting).arg(health.waiting == 1 ? "" : "s");
    // Rows the server refused for good are told whatever the state.
    const QString refused = health.refused == 0
                                ? QString()
                                : QString(", %1 row%2 refused (haldra-cli --journal --refused)")
                                      .arg(health.refused)
                                      .arg(health.refused == 1 ? "" : "s");
    return StateText(text, waiting, health) + refused;
}

JournalSender::JournalSender(QString localPath, ServerAddress server, const Clock& clock,
                             Timing timing)
    : localPath_(std::move(localPath)),
      server_(std::move(server)),
      clock_(clock),
      timing_(timing),
      thread_(QThread::create([this] { Run(); })) {
    thread_->start();
}

JournalSender::~JournalSender() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        stopBy_ = std::chrono::steady_clock::now() + kExitSendLimit;
    }
    wake_.notify_all();
    thread_->wait();
}

void JournalSender::Nudge() {
    {
        std::lock_guard lock(mutex_);
        nudged_ = true;
    }
    wake_.notify_one();
}

JournalSender::Health JournalSender::health() const {
    std::lock_guard lock(mutex_);
    return health_;
}

bool JournalSender::WaitUntilSent(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // A round that begins after now has seen every row written before now.
    const std::uint64_t target = roundsBegun_ + 1;
    nudged_ = true;
    wake_.notify_one();
    return progress_.wait_for(lock, limit, [&] { return lastRoundAllSent_ >= target; });
}

void JournalSender::Unreachable(const QString& problem, std::optional<std::int64_t> waiting) {
    std::lock_guard lock(mutex_);
    if (health_.state != State::Unreachable) {
        health_.sinceUtcMs = UtcMsNow(clock_);
    }
    health_.state = State::Unreachable;
    health_.problem = problem;
    if (waiting) {
        health_.waiting = *waiting;
    }
}

void JournalSender::LocalProblem(const QString& problem) {
    std::lock_guard lock(mutex_);
    health_.problem = "the local journal: " + problem;
}

void JournalSender::Sent(std::int64_t rows, std::int64_t waiting) {
    std::lock_guard lock(mutex_);
    health_.state = State::Connected;
    health_.problem.clear();
    health_.sent += static_cast<std::uint64_t>(rows);
    health_.waiting = waiting;
}

JournalSender::Round JournalSender::SendWhatWaits(JournalStore& local, ServerJournal& remote) {
    const JournalStore::OpenResult opened =
        local.isOpen() ? JournalStore::OpenResult::Opened : local.Open(JournalStore::Role::Sender);
    if (opened != JournalStore::OpenResult::Opened &&
        opened != JournalStore::OpenResult::NotMadeYet) {
        LocalProblem(local.error());
        local.Close();
        return Round::Failed;
    }
    const auto localFailed = [&] {
        LocalProblem(local.error());
        local.Close();
        return Round::Failed;
    };
    const auto serverFailed = [&] {
        serverUpTo_.reset();
        // Reported again as soon as it is back: it was silent meanwhile.
        reportedAt_.reset();
        Unreachable(remote.error(), CountWaiting(local));
        return Round::Failed;
    };
    // A file not made yet holds nothing: the writer's first row makes it.
    // The server is still asked whether it is there, so that the status
    // line tells the truth before rows wait.
    if (!local.isOpen()) {
        if ((remote.isOpen() && remote.Ping()) || remote.Open()) {
            Sent(0, 0);
            return Round::AllSent;
        }
        Unreachable(remote.error(), 0);
        return Round::Failed;
    }
    const QString key = server_.Describe();
    if (!remote.isOpen()) {
        serverUpTo_.reset();
        if (!remote.Open()) {
            return serverFailed();
        }
    }
    // Where to go on from is the server's to say, not the file's: a server
    // restored from an earlier copy holds fewer rows than it acknowledged.
    // The connection may have been made before the file was, so the file's
    // installation id is handed over here.
    if (!serverUpTo_) {
        const std::optional<QString> installation = local.InstallationId();
        if (!installation) {
            return localFailed();
        }
        remote.SetInstallationId(*installation);
        serverUpTo_ = remote.ResumePoint();
        if (!serverUpTo_) {
            return serverFailed();
        }
        if (!local.ResetForwardedTo(key, *serverUpTo_)) {
            return localFailed();
        }
        // Rows set aside by an earlier run are told from the start.
        const std::optional<std::int64_t> refused = local.CountRefused(key);
        if (!refused) {
            return localFailed();
        }
        std::lock_guard lock(mutex_);
        health_.refused = *refused;
    }
    std::optional<std::vector<Change>> read = local.ReadChangesAfter(*serverUpTo_, kBatchRows, key);
    if (!read) {
        return localFailed();
    }
    std::vector<Change> changes = std::move(*read);
    if (changes.empty()) {
        // Nothing to send: asking the server how far it holds this
        // station's rows tells whether it is still there, and finds a
        // restore made while the connection stayed.
        const std::optional<std::int64_t> held = remote.ResumePoint();
        if (!held) {
            return serverFailed();
        }
        if (*held < *serverUpTo_) {
            serverUpTo_ = held;
            const std::optional<std::int64_t> waiting = local.ResetForwardedTo(key, *held)
                                                            ? local.CountChangesAfter(*held, key)
                                                            : std::nullopt;
            if (!waiting) {
                return localFailed();
            }
            Sent(0, *waiting);
            return ReportIfDue(remote, *waiting) ? Round::MoreWaits : serverFailed();
        }
        Sent(0, 0);
        return ReportIfDue(remote, 0) ? Round::AllSent : serverFailed();
    }
    std::set<std::string> profileIds;
    for (const Change& change : changes) {
        if (!change.entry.profileId.empty()) {
            profileIds.insert(change.entry.profileId);
        }
    }
    std::vector<StoredProfile> profiles;
    for (const std::string& id : profileIds) {
        if (std::optional<StoredProfile> profile = local.ReadProfile(id)) {
            profiles.push_back(std::move(*profile));
        }
    }
    std::int64_t setAside = 0;
    switch (SendSplitting(local, remote, changes, profiles, setAside)) {
        case Sending::ServerFailed:
            return serverFailed();
        case Sending::LocalFailed:
            return localFailed();
        case Sending::Done:
            break;
    }
    if (setAside > 0) {
        const std::optional<std::int64_t> refused = local.CountRefused(key);
        if (!refused) {
            return localFailed();
        }
        std::lock_guard lock(mutex_);
        health_.refused = *refused;
    }
    // Were this lost, the batch would be sent again, and change nothing.
    const std::int64_t last = changes.back().changeSeq;
    serverUpTo_ = last;
    const std::optional<std::int64_t> waiting =
        local.SetForwardedUpTo(key, last) ? local.CountChangesAfter(last, key) : std::nullopt;
    if (!waiting) {
        return localFailed();
    }
    Sent(static_cast<std::int64_t>(changes.size()) - setAside, *waiting);
    if (!ReportIfDue(remote, *waiting)) {
        return serverFailed();
    }
    return *waiting == 0 ? Round::AllSent : Round::MoreWaits;
}

bool JournalSender::ReportIfDue(ServerJournal& remote, std::int64_t waiting) {
    const auto now = std::chrono::steady_clock::now();
    if (reportedAt_ && now - *reportedAt_ < timing_.report) {
        return true;
    }
    std::int64_t refused = 0;
    {
        std::lock_guard lock(mutex_);
        refused = health_.refused;
    }
    const bool reported = remote.Report(waiting, refused);
    if (!reported && !remote.isOpen()) {
        return false;
    }
    // A report the server refuses leaves the rows going: it is told once
    // and tried again at the next report's time.
    const QString problem = reported ? QString() : remote.error();
    if (!problem.isEmpty() && problem != reportProblem_) {
        qWarning().noquote() << "Journal server" << server_.Describe()
                             << "refused this station's report of rows waiting:" << problem;
    }
    reportProblem_ = problem;
    reportedAt_ = now;
    return true;
}

JournalSender::Sending JournalSender::SendSplitting(JournalStore& local, ServerJournal& remote,
                                                    const std::vector<Change>& changes,
                                                    const std::vector<StoredProfile>& profiles,
                                                    std::int64_t& setAside) {
    if (remote.Send(changes, profiles)) {
        return Sending::Done;
    }
    if (!remote.refused()) {
        return Sending::ServerFailed;
    }
    // The server takes the batch in halves until the versions it refuses
    // stand alone: those are set aside in the file with its reason, and
    // neither they nor the rows behind them wait for them any longer.
    if (changes.size() == 1) {
        const WallTime now = clock_.Now();
        const bool kept = local.SetRefusedAside(server_.Describe(), changes.front().changeSeq,
                                                remote.error(), now.seconds * 1000 + now.millis);
        if (kept) {
            qWarning().noquote() << "Journal server" << server_.Describe() << "refused entry"
                                 << QString::fromStdString(changes.front().entry.id) << "revision"
                                 << changes.front().revision
                                 << "for good; it is set aside in the file:" << remote.error();
            ++setAside;
        }
        return kept ? Sending::Done : Sending::LocalFailed;
    }
    const auto middle = changes.begin() + static_cast<std::ptrdiff_t>(changes.size() / 2);
    const Sending first = SendSplitting(local, remote, std::vector<Change>(changes.begin(), middle),
                                        profiles, setAside);
    if (first != Sending::Done) {
        return first;
    }
    return SendSplitting(local, remote, std::vector<Change>(middle, changes.end()), profiles,
                         setAside);
}

void JournalSender::Run() {
    JournalStore local(localPath_, NextConnectionName("local"));
    ServerJournal remote(server_, NextConnectionName("server"));
    Round last = Round::MoreWaits;
    std::unique_lock lock(mutex_);
    while (true) {
        const bool connected = health_.state == State::Connected;
        // At the end, what waits is sent while the server answers; the
        // rest waits in the file for the next start.
        const bool settled = last == Round::Failed || (last == Round::AllSent && !nudged_);
        if (stopping_ && (settled || !connected || std::chrono::steady_clock::now() >= stopBy_)) {
            break;
        }
        if (last == Round::Failed) {
            // Rows written meanwhile are counted, but the server is not
            // tried again before its time: a row a second must not become a
            // connection attempt a second.
            const auto retryAt = std::chrono::steady_clock::now() + timing_.retry;
            while (!stopping_ &&
                   wake_.wait_until(lock, retryAt, [this] { return stopping_ || nudged_; })) {
                nudged_ = false;
                lock.unlock();
                const std::optional<std::int64_t> waiting = CountWaiting(local);
                lock.lock();
                if (waiting) {
                    health_.waiting = *waiting;
                }
            }
            if (stopping_) {
                break;
            }
        } else if (last == Round::AllSent) {
            wake_.wait_for(lock, timing_.look, [this] { return stopping_ || nudged_; });
            if (stopping_ && !nudged_) {
                break;
            }
        }
        nudged_ = false;
        const std::uint64_t round = ++roundsBegun_;
        lock.unlock();
        last = SendWhatWaits(local, remote);
        lock.lock();
        if (last == Round::AllSent) {
            lastRoundAllSent_ = round;
        }
        progress_.notify_all();
    }
}

std::optional<std::int64_t> JournalSender::CountWaiting(JournalStore& local) {
    if (!local.isOpen()) {
        return std::nullopt;
    }
    const std::optional<std::int64_t> upTo = local.ForwardedUpTo(server_.Describe());
    return upTo ? local.CountChangesAfter(*upTo, server_.Describe()) : std::nullopt;
}

}  // namespace haldra::journal
