// Writes journal rows on a thread of its own, so that no exchange with the
// unit ever waits for the disk. Rows queue in memory in the order they
// came and leave the queue only once written; while the journal cannot be
// written the writer keeps them and tries again every few seconds. A file
// that is damaged or no database is set aside and a new journal started.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <variant>

#include <QString>
#include <QThread>
#include <memory>

#include "journal/recorder.h"

namespace haldra::journal {

class JournalWriter final : public RowSink {
  public:
    struct Health {
        bool failing = false;
        QString problem;  // why the last write or open failed
        std::size_t waiting = 0;
        QString setAsideAs;          // a damaged file was moved here
        std::uint64_t episodes = 0;  // how many times writing began to fail
        std::uint64_t written = 0;   // rows written since the start
    };

    // Starts the thread; the file is opened (and made) there.
    JournalWriter(QString path, const Clock& clock,
                  std::chrono::milliseconds retryInterval = std::chrono::seconds(3));
    // Writes what it can of the queue for at most a few seconds, then stops.
    ~JournalWriter() override;
    JournalWriter(const JournalWriter&) = delete;
    JournalWriter& operator=(const JournalWriter&) = delete;

    void Put(const Entry& entry) override;
    void PutProfile(const StoredProfile& profile) override;

    // Called on the writer's thread after each row written (a sender
    // passes the rows on); set it before rows are put.
    void SetWrittenListener(std::function<void()> listener);

    Health health() const;
    const QString& path() const { return path_; }
    // Waits until the queue is empty or writing fails; true when empty.
    // For tests and the end of the program, never for the exchange path.
    bool Flush(std::chrono::milliseconds limit);

  private:
    using Row = std::variant<Entry, StoredProfile>;
    void Run();
    void Enqueue(Row row);
    // Opens the journal, setting a damaged file aside; false when failing.
    bool OpenStore(class JournalStore& store);
    void Failed(const QString& problem);
    // Moves a damaged file aside so that a new journal starts in its place.
    bool SetAsideDamaged(const QString& problem);

    const QString path_;
    const Clock& clock_;
    const std::chrono::milliseconds retryInterval_;
    const std::string host_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable drained_;
    std::deque<Row> queue_;
    bool stopping_ = false;
    std::chrono::steady_clock::time_point stopBy_;
    Health health_;
    std::function<void()> written_;
    // A Qt thread, not a bare one: Qt keeps per-thread data for the
    // database connection, which a thread Qt did not start never gives back.
    std::unique_ptr<QThread> thread_;
};

}  // namespace haldra::journal
