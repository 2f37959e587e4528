// Writes journal rows on a thread of its own, so that no exchange with the
// unit ever waits for the disk. Rows queue in memory in the order they
// came and leave the queue only once written; while the journal cannot be
// written the writer keeps them and tries again every few seconds. A file
// that is damaged or no database is set aside and a new journal started.
//
// Nothing leaves without a trace: a journal file removed or replaced under
// the program is noticed at the next write (or look while idle) and a new
// journal begins at the path with a row that says so; rows still waiting
// when the program ends are held in a file of their own elsewhere
// (held_rows.h) and written at the next start, and rows that could not even
// be held are counted, so that the next start records the loss.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include <QString>
#include <QStringList>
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
        // How many times the file was found removed or replaced while the
        // program ran, so that a journal began anew at the path; the last
        // time, why in words, and when.
        std::uint64_t restarts = 0;
        QString restartedBecause;
        std::int64_t restartedUtcMs = 0;
    };

    struct Options {
        std::chrono::milliseconds retryInterval = std::chrono::seconds(3);
        // How long the end of the program waits for the queue to be written.
        std::chrono::milliseconds exitLimit = std::chrono::seconds(3);
        // Where rows still waiting at the end are held, tried in order, and
        // looked for at the start; DefaultHoldFolders() unless set.
        std::optional<QStringList> holdFolders;
    };

    // What became of the rows still waiting when the writer ended.
    struct Ending {
        std::size_t unwritten = 0;  // rows the journal had not taken
        QString problem;            // why not
        QString heldIn;             // the file they were kept in; empty: not kept
        QString holdProblem;        // why they could not be kept
        // Of those not kept, rows that an earlier run held stay in that
        // run's file; the rest are lost, and the note telling the next start
        // so is here (empty when none could be left).
        std::size_t lost = 0;
        QString lostNotedIn;
    };

    // Starts the thread; the file is opened (and made) there.
    JournalWriter(QString path, const Clock& clock,
                  std::chrono::milliseconds retryInterval = std::chrono::seconds(3));
    JournalWriter(QString path, const Clock& clock, Options options);
    // Ends as End() does; tells on standard error what it could not write.
    ~JournalWriter() override;
    JournalWriter(const JournalWriter&) = delete;
    JournalWriter& operator=(const JournalWriter&) = delete;

    void Put(const Entry& entry) override;
    void PutProfile(const StoredProfile& profile) override;
    // The last write or open failed and has not yet succeeded again.
    std::string NotDurableBecause() const override;

    // Called on the writer's thread after each row written (a sender
    // passes the rows on); set it before rows are put.
    void SetWrittenListener(std::function<void()> listener);

    Health health() const;
    const QString& path() const { return path_; }
    // Waits until the queue is empty or writing fails; true when empty.
    // For tests and the end of the program, never for the exchange path.
    bool Flush(std::chrono::milliseconds limit);

    // Writes what it can of the queue within the exit limit, stops the
    // thread and holds what is left for the next start. For the end of the
    // program: it waits for the disk. Rows put afterwards are held by the
    // next call (the destructor makes one).
    Ending End();

  private:
    using Row = std::variant<Entry, StoredProfile>;
    struct Queued {
        Row row;
        // The file of an earlier run the row came from (0: none); the file
        // goes once each of its rows is written or held anew.
        int source = 0;
    };
    struct Source {
        QString file;
        std::size_t left = 0;
    };
    // The file's device and inode, to tell it from another at its path.
    struct FileId {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        bool operator==(const FileId&) const = default;
    };

    void Run();
    void Enqueue(Row row);
    // Puts the rows and loss notes earlier runs left at the head of the queue.
    void TakeInHeld();
    // Opens the journal, setting a damaged file aside; false when failing.
    bool OpenStore(class JournalStore& store);
    void Failed(const QString& problem);
    // Moves a damaged file aside so that a new journal starts in its place.
    bool SetAsideDamaged(const QString& problem);
    // False, with the store closed and a row saying so at the head of the
    // queue, when the file at the path is no longer the one opened.
    bool StillAtPath(class JournalStore& store);
    // Notes the write-ahead log and index beside the file opened, so that
    // when the file goes they are told from another file's.
    void NoteCompanions();
    // Moves the gone file's log and index out of the new file's way; what
    // the log became, or empty.
    QString ClearCompanions();
    Entry JournalRow(std::int64_t utcMs, const std::string& detail) const;
    std::int64_t NowUtcMs() const;

    const QString path_;
    const Clock& clock_;
    const std::chrono::milliseconds retryInterval_;
    const std::chrono::milliseconds exitLimit_;
    const QStringList holdFolders_;
    const Station station_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable drained_;
    std::deque<Queued> queue_;
    std::map<int, Source> sources_;
    bool stopping_ = false;
    std::chrono::steady_clock::time_point stopBy_;
    Health health_;
    std::function<void()> written_;
    // The writer's thread's alone: the file opened, its log and index.
    std::optional<FileId> openedFile_;
    std::optional<FileId> openedWal_;
    std::optional<FileId> openedShm_;
    // A Qt thread, not a bare one: Qt keeps per-thread data for the
    // database connection, which a thread Qt did not start never gives back.
    std::unique_ptr<QThread> thread_;
};

// The end of the program's words for what became of the rows: "3 journal
// records could not be written to …; they were kept in … and will be
// written at the next start"; empty when every row was written.
QString EndingText(const JournalWriter::Ending& ending, const QString& journalPath);

}  // namespace haldra::journal
