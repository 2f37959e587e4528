#include "journal/journal_reader.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <QCoreApplication>
#include <QMetaObject>

namespace haldra::journal {

namespace {

// Readers' threads still running. A superseded read that cannot be
// stopped at once ends on its own; the program waits a little for such
// reads as it ends, so that none touches its database connection while the
// application is taken down.
struct Running {
    std::mutex mutex;
    std::condition_variable ended;
    int threads = 0;
};
Running& RunningThreads() {
    static Running running;
    return running;
}

void WaitForReadersAtExit() {
    Running& running = RunningThreads();
    std::unique_lock lock(running.mutex);
    running.ended.wait_for(lock, std::chrono::seconds(3), [&] { return running.threads == 0; });
}

}  // namespace

struct JournalReader::State : std::enable_shared_from_this<State> {
    struct Job {
        std::uint64_t number = 0;
        JournalSource source;
        Read read;
        bool reopen = false;
    };

    // Guarded by mutex.
    std::mutex mutex;
    std::condition_variable wake;
    std::optional<Job> waiting;
    std::uint64_t running = 0;  // the job being read; 0: none
    bool ending = false;
    QObject* owner = nullptr;  // null once the reader is gone

    // The last job asked for: a job is superseded once it is not.
    std::atomic<std::uint64_t> last{0};
    // Owned by the thread; Interrupt() may be called from any.
    const std::shared_ptr<StatementInterrupter> interrupter =
        std::make_shared<StatementInterrupter>();
    std::unique_ptr<ReadOnlyJournal> journal;  // the thread's only

    // Under mutex: stops the running job once a newer one is asked for.
    void SupersedeLocked() {
        if (running != 0 && running != last) {
            interrupter->Interrupt();
        }
    }

    void Loop() {
        std::unique_lock lock(mutex);
        while (true) {
            wake.wait(lock, [&] { return ending || waiting; });
            if (ending) {
                break;
            }
            Job job = std::move(*waiting);
            waiting.reset();
            running = job.number;
            lock.unlock();
            Delivery delivery = Read(job);
            lock.lock();
            running = 0;
            if (owner && delivery && job.number == last) {
                // The owner's thread checks again: a newer job may be asked
                // for before this runs there.
                QMetaObject::invokeMethod(
                    owner,
                    [state = shared_from_this(), number = job.number, delivery] {
                        if (number == state->last) {
                            delivery();
                        }
                    },
                    Qt::QueuedConnection);
            }
        }
        lock.unlock();
        // The connection ends on the thread that made it.
        journal.reset();
    }

    Delivery Read(Job& job) {
        const Superseded superseded = [this, number = job.number] { return number != last; };
        // Rearmed before the look: a newer read asked for after it still
        // stops this one's statements.
        interrupter->Rearm();
        if (superseded()) {
            return {};
        }
        if (!journal || journal->source() != job.source || job.reopen ||
            !journal->database().isOpen()) {
            journal.reset();
            journal = std::make_unique<ReadOnlyJournal>(job.source);
            journal->SetInterrupter(interrupter);
            journal->Open();
        }
        return job.read(*journal, superseded);
    }
};

JournalReader::JournalReader(QObject* owner) : state_(std::make_shared<State>()) {
    state_->owner = owner;
    {
        Running& running = RunningThreads();
        const std::lock_guard lock(running.mutex);
        ++running.threads;
        static bool waitsAtExit = false;
        if (!std::exchange(waitsAtExit, true)) {
            qAddPostRoutine(WaitForReadersAtExit);
        }
    }
    std::thread([state = state_] {
        state->Loop();
        Running& running = RunningThreads();
        const std::lock_guard lock(running.mutex);
        --running.threads;
        running.ended.notify_all();
    }).detach();
}

JournalReader::~JournalReader() {
    const std::lock_guard lock(state_->mutex);
    state_->owner = nullptr;
    state_->ending = true;
    state_->waiting.reset();
    ++state_->last;
    state_->SupersedeLocked();
    state_->wake.notify_all();
}

void JournalReader::Run(const JournalSource& source, Read read, bool reopen) {
    const std::lock_guard lock(state_->mutex);
    const std::uint64_t number = ++state_->last;
    state_->waiting = State::Job{number, source, std::move(read), reopen};
    state_->SupersedeLocked();
    state_->wake.notify_all();
}

void JournalReader::Cancel() {
    const std::lock_guard lock(state_->mutex);
    state_->waiting.reset();
    ++state_->last;
    state_->SupersedeLocked();
}

}  // namespace haldra::journal
