#include "journal/journal_writer.h"

#include <atomic>

#include "journal/journal_store.h"

namespace haldra::journal {

namespace {

// How long the end of the program waits for the queue to be written.
constexpr auto kExitWriteLimit = std::chrono::seconds(3);

QString NextConnectionName() {
    static std::atomic<int> count{0};
    return QString("haldra-journal-writer-%1").arg(++count);
}

}  // namespace

JournalWriter::JournalWriter(QString path, const Clock& clock,
                             std::chrono::milliseconds retryInterval)
    : path_(std::move(path)),
      clock_(clock),
      retryInterval_(retryInterval),
      host_(ThisStation().host),
      thread_(QThread::create([this] { Run(); })) {
    thread_->start();
}

JournalWriter::~JournalWriter() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        stopBy_ = std::chrono::steady_clock::now() + kExitWriteLimit;
    }
    wake_.notify_all();
    thread_->wait();
}

void JournalWriter::Enqueue(Row row) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(row));
        health_.waiting = queue_.size();
    }
    wake_.notify_one();
}

void JournalWriter::Put(const Entry& entry) {
    Enqueue(entry);
}

void JournalWriter::PutProfile(const StoredProfile& profile) {
    Enqueue(profile);
}

void JournalWriter::SetWrittenListener(std::function<void()> listener) {
    std::lock_guard lock(mutex_);
    written_ = std::move(listener);
}

JournalWriter::Health JournalWriter::health() const {
    std::lock_guard lock(mutex_);
    return health_;
}

bool JournalWriter::Flush(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    drained_.wait_for(lock, limit, [this] { return queue_.empty() || health_.failing; });
    return queue_.empty();
}

void JournalWriter::Failed(const QString& problem) {
    std::lock_guard lock(mutex_);
    if (!health_.failing) {
        ++health_.episodes;
    }
    health_.failing = true;
    health_.problem = problem;
    drained_.notify_all();
}

bool JournalWriter::SetAsideDamaged(const QString& problem) {
    const WallTime now = clock_.Now();
    const QString aside = SetAside(path_, UtcMillis(now.seconds, now.millis));
    if (aside.isEmpty()) {
        Failed("the journal file is damaged and cannot be moved aside: " + problem);
        return false;
    }
    std::lock_guard lock(mutex_);
    health_.setAsideAs = aside;
    return true;
}

bool JournalWriter::OpenStore(JournalStore& store) {
    JournalStore::OpenResult result = store.Open();
    if (result == JournalStore::OpenResult::NotAJournal) {
        if (!SetAsideDamaged(store.error())) {
            return false;
        }
        result = store.Open();
    }
    if (result != JournalStore::OpenResult::Opened || !store.MarkInterrupted(host_)) {
        Failed(store.error());
        store.Close();
        return false;
    }
    return true;
}

void JournalWriter::Run() {
    JournalStore store(path_, NextConnectionName());
    bool backingOff = false;
    std::unique_lock lock(mutex_);
    while (true) {
        if (stopping_ &&
            (queue_.empty() || backingOff || std::chrono::steady_clock::now() >= stopBy_)) {
            break;
        }
        if (backingOff) {
            wake_.wait_for(lock, retryInterval_, [this] { return stopping_; });
            backingOff = false;
            continue;
        }
        if (queue_.empty() && !store.isOpen()) {
            // Opened at once, so that rows a program that died left "in
            // progress" are marked, and a journal that cannot be written is
            // told at start, not at the first exposure.
            lock.unlock();
            const bool opened = OpenStore(store);
            lock.lock();
            if (opened) {
                health_.failing = false;
                health_.problem.clear();
            }
            backingOff = !opened;
            continue;
        }
        if (queue_.empty()) {
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            continue;
        }
        const Row row = queue_.front();
        lock.unlock();
        bool written = store.isOpen() || OpenStore(store);
        if (written) {
            written = std::visit([&store](const auto& value) { return store.Write(value); }, row);
            if (!written) {
                // A write that failed for another reason may still have met
                // damage; the file is read through before it is tried again.
                const bool damaged = store.damaged() || !store.CheckIntact();
                Failed(store.error());
                store.Close();  // opened afresh at the next try
                if (damaged) {
                    SetAsideDamaged(store.error());
                }
            }
        }
        lock.lock();
        backingOff = !written;
        if (written && written_) {
            const std::function<void()> listener = written_;
            lock.unlock();
            listener();
            lock.lock();
        }
        if (written) {
            queue_.pop_front();
            ++health_.written;
            health_.waiting = queue_.size();
            health_.failing = false;
            health_.problem.clear();
            if (queue_.empty()) {
                drained_.notify_all();
            }
        }
    }
}

}  // namespace haldra::journal
