#include "journal/journal_writer.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>

#include <QFile>
#include <QUuid>

#include "journal/held_rows.h"
#include "journal/journal_query.h"
#include "journal/journal_store.h"

namespace haldra::journal {

namespace {

QString NextConnectionName() {
    static std::atomic<int> count{0};
    return QString("haldra-journal-writer-%1").arg(++count);
}

JournalWriter::Options WithRetry(std::chrono::milliseconds retryInterval) {
    JournalWriter::Options options;
    options.retryInterval = retryInterval;
    return options;
}

// The row telling of a held file or a loss note is named by that file: read
// again at a later start (the journal could not be written then either),
// it replaces the row rather than adding a second one.
std::string StableId(const QString& file) {
    static const QUuid kSpace("{6f1d3c2a-8e4b-4f0a-9a57-3c1e2b7d9f40}");
    return QUuid::createUuidV5(kSpace, file).toString(QUuid::WithoutBraces).toStdString();
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> DeviceAndInode(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        return std::nullopt;
    }
    return std::pair{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::string Records(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " record" : " records");
}

}  // namespace

JournalWriter::JournalWriter(QString path, const Clock& clock,
                             std::chrono::milliseconds retryInterval)
    : JournalWriter(std::move(path), clock, WithRetry(retryInterval)) {}

JournalWriter::JournalWriter(QString path, const Clock& clock, Options options)
    : path_(std::move(path)),
      clock_(clock),
      retryInterval_(options.retryInterval),
      exitLimit_(options.exitLimit),
      holdFolders_(options.holdFolders ? *options.holdFolders : DefaultHoldFolders()),
      station_(ThisStation()),
      thread_(QThread::create([this] { Run(); })) {
    thread_->start();
}

JournalWriter::~JournalWriter() {
    // The program tells the operator itself after its own End(); others
    // still leave a word of rows that did not reach the journal.
    const QString told = EndingText(End(), path_);
    if (!told.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(told));
    }
}

void JournalWriter::Enqueue(Row row) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back({std::move(row), 0});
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

std::string JournalWriter::NotDurableBecause() const {
    std::lock_guard lock(mutex_);
    if (!health_.failing) {
        return {};
    }
    return health_.problem.isEmpty() ? std::string("it cannot be opened")
                                     : health_.problem.toStdString();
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

std::int64_t JournalWriter::NowUtcMs() const {
    const WallTime now = clock_.Now();
    return UtcMillis(now.seconds, now.millis);
}

Entry JournalWriter::JournalRow(std::int64_t utcMs, const std::string& detail) const {
    Entry entry;
    entry.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    entry.kind = Kind::Journal;
    entry.station = station_;
    entry.startedUtcMs = utcMs;
    entry.outcome = Outcome::None;
    entry.detail = detail;
    return entry;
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
    const QString aside = SetAside(path_, NowUtcMs());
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
    if (result != JournalStore::OpenResult::Opened || !store.MarkInterrupted(station_.host)) {
        Failed(store.error());
        store.Close();
        return false;
    }
    const auto opened = DeviceAndInode(path_);
    if (!opened) {
        Failed("the journal file went away as it was opened");
        store.Close();
        return false;
    }
    openedFile_ = FileId{opened->first, opened->second};
    openedWal_.reset();
    openedShm_.reset();
    NoteCompanions();
    return true;
}

void JournalWriter::NoteCompanions() {
    if (!openedWal_) {
        if (const auto wal = DeviceAndInode(path_ + "-wal")) {
            openedWal_ = FileId{wal->first, wal->second};
        }
    }
    if (!openedShm_) {
        if (const auto shm = DeviceAndInode(path_ + "-shm")) {
            openedShm_ = FileId{shm->first, shm->second};
        }
    }
}

QString JournalWriter::ClearCompanions() {
    // SQLite keeps the log of a file that was moved or removed beside the
    // path; left there, the next file opened at the path would take its
    // pages for its own. The index holds no records and goes; the log holds
    // the last records of the gone file and is kept.
    const auto ours = [](const QString& path, const std::optional<FileId>& opened) {
        const auto now = DeviceAndInode(path);
        return opened && now && FileId{now->first, now->second} == *opened;
    };
    if (ours(path_ + "-shm", openedShm_)) {
        QFile::remove(path_ + "-shm");
    }
    QString walAside;
    if (ours(path_ + "-wal", openedWal_)) {
        const WallTime now = clock_.Now();
        walAside = path_ + "-wal.left-" +
                   IsoUtc(UtcMillis(now.seconds, now.millis)).remove(':').remove('-').remove('.');
        if (!QFile::rename(path_ + "-wal", walAside)) {
            QFile::remove(path_ + "-wal");
            walAside.clear();
        }
    }
    openedFile_.reset();
    openedWal_.reset();
    openedShm_.reset();
    return walAside;
}

bool JournalWriter::StillAtPath(JournalStore& store) {
    if (!store.isOpen()) {
        return true;
    }
    struct stat st {};
    const bool seen = ::stat(QFile::encodeName(path_).constData(), &st) == 0;
    if (!seen && errno != ENOENT && errno != ENOTDIR) {
        return true;  // cannot tell; a write that fails says why
    }
    if (seen && openedFile_ &&
        FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)} ==
            *openedFile_) {
        NoteCompanions();
        return true;
    }
    // Rows go on at the path, where the operator and the Journal window
    // look for them, not into a file nobody can reach any more. A file put
    // in its place is opened as one found at the start would be: a journal
    // is written on, anything else is moved aside, never written over.
    store.Close();
    const QString walAside = ClearCompanions();
    const std::int64_t now = NowUtcMs();
    const std::string path = path_.toStdString();
    const std::string when = IsoUtc(now).toStdString();
    const QString because = seen ? "the journal file was replaced by another file while the "
                                   "program ran"
                                 : "the journal file was removed while the program ran";
    std::string detail =
        seen ? "the journal file " + path +
                   " was replaced by another file while the program ran; from " + when +
                   " the program writes on in the journal at that path (a file there that is no "
                   "journal is moved aside first). Records it wrote before then went into the "
                   "replaced file and may not be in this one."
             : "the journal file " + path +
                   " was removed while the program ran; a new journal was started at " + when +
                   ". Records written before then were in the removed file and are not in "
                   "this one.";
    if (!walAside.isEmpty()) {
        detail += " The last of them, in its write-ahead log, were moved to " +
                  walAside.toStdString() + ".";
    }
    std::lock_guard lock(mutex_);
    queue_.push_front({JournalRow(now, detail), 0});
    health_.waiting = queue_.size();
    ++health_.restarts;
    health_.restartedBecause = because;
    health_.restartedUtcMs = now;
    return false;
}

void JournalWriter::TakeInHeld() {
    const std::vector<HeldFile> held = ReadHeldFiles(holdFolders_, path_);
    const std::vector<LostNote> notes = ReadLostNotes(holdFolders_, path_);
    if (held.empty() && notes.empty()) {
        return;
    }
    struct Group {
        std::int64_t utcMs = 0;
        QString file;
        std::vector<Row> rows;
    };
    std::vector<Group> groups;
    const std::string path = path_.toStdString();
    const std::string now = IsoUtc(NowUtcMs()).toStdString();
    for (const LostNote& note : notes) {
        Entry row = JournalRow(note.lostUtcMs,
                               Records(note.count) + " lost: when the program ended at " +
                                   IsoUtc(note.lostUtcMs).toStdString() + " the journal " + path +
                                   " could not be written and they could not be kept elsewhere.");
        row.id = StableId(note.file);
        groups.push_back({note.lostUtcMs, note.file, {row}});
    }
    for (const HeldFile& file : held) {
        std::string detail = Records(file.rows.size()) +
                             " held over: when the program ended at " +
                             IsoUtc(file.heldUtcMs).toStdString() + " the journal " + path +
                             " could not be written (" + file.problem.toStdString() +
                             "); they were kept in " + file.file.toStdString() +
                             " and were written here at the start at " + now + ".";
        if (file.unreadable > 0) {
            detail += " " + Records(file.unreadable) +
                      " more could not be read back from that file and are lost.";
        }
        Entry row = JournalRow(file.heldUtcMs, detail);
        row.id = StableId(file.file);
        Group group{file.heldUtcMs, file.file, {row}};
        group.rows.insert(group.rows.end(), file.rows.begin(), file.rows.end());
        groups.push_back(std::move(group));
    }
    std::stable_sort(groups.begin(), groups.end(),
                     [](const Group& a, const Group& b) { return a.utcMs < b.utcMs; });
    std::deque<Queued> head;
    std::lock_guard lock(mutex_);
    int source = 0;
    for (const Group& group : groups) {
        sources_[++source] = {group.file, group.rows.size()};
        for (const Row& row : group.rows) {
            head.push_back({row, source});
        }
    }
    // Older than anything this run puts, they go first.
    queue_.insert(queue_.begin(), head.begin(), head.end());
    health_.waiting = queue_.size();
}

void JournalWriter::Run() {
    TakeInHeld();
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
            // Looked at now and then while nothing is written, so that a
            // file removed in a quiet hour is told then, not at the next
            // exposure.
            if (!wake_.wait_for(lock, retryInterval_,
                                [this] { return stopping_ || !queue_.empty(); })) {
                lock.unlock();
                StillAtPath(store);
                lock.lock();
            }
            continue;
        }
        const Queued item = queue_.front();
        lock.unlock();
        if (!StillAtPath(store)) {
            lock.lock();
            continue;  // the row saying so goes first, into the new file
        }
        bool written = store.isOpen() || OpenStore(store);
        bool lostWithTheFile = false;
        if (written) {
            written =
                std::visit([&store](const auto& value) { return store.Write(value); }, item.row);
            if (!written) {
                // A write that failed for another reason may still have met
                // damage; the file is read through before it is tried again.
                const bool damaged = store.damaged() || !store.CheckIntact();
                Failed(store.error());
                store.Close();  // opened afresh at the next try
                if (damaged) {
                    SetAsideDamaged(store.error());
                }
            } else {
                // Removed just before the write, the file took the row away
                // with it: the row stays and is written again in the new one.
                lostWithTheFile = !StillAtPath(store);
            }
        }
        lock.lock();
        if (lostWithTheFile) {
            continue;
        }
        backingOff = !written;
        if (written && written_) {
            const std::function<void()> listener = written_;
            lock.unlock();
            listener();
            lock.lock();
        }
        if (written) {
            // Only this thread puts rows at the head: the front is item.
            queue_.pop_front();
            ++health_.written;
            health_.waiting = queue_.size();
            health_.failing = false;
            health_.problem.clear();
            QString doneWith;
            if (item.source != 0) {
                const auto source = sources_.find(item.source);
                if (source != sources_.end() && --source->second.left == 0) {
                    doneWith = source->second.file;
                    sources_.erase(source);
                }
            }
            if (!doneWith.isEmpty()) {
                lock.unlock();
                QFile::remove(doneWith);  // every row of it is in the journal now
                lock.lock();
            }
            if (queue_.empty()) {
                drained_.notify_all();
            }
        }
    }
}

JournalWriter::Ending JournalWriter::End() {
    {
        std::lock_guard lock(mutex_);
        if (!stopping_) {
            stopping_ = true;
            stopBy_ = std::chrono::steady_clock::now() + exitLimit_;
        }
    }
    wake_.notify_all();
    thread_->wait();
    // The thread is gone: what is left is this caller's alone.
    std::deque<Queued> left;
    std::map<int, Source> sources;
    QString problem;
    {
        std::lock_guard lock(mutex_);
        left.swap(queue_);
        sources.swap(sources_);
        problem = health_.problem;
        health_.waiting = 0;
    }
    Ending ending;
    if (left.empty()) {
        return ending;
    }
    ending.unwritten = left.size();
    ending.problem =
        problem.isEmpty()
            ? QString("not written in the %1 ms the program waits at its end").arg(exitLimit_.count())
            : problem;
    std::vector<HeldRow> rows;
    rows.reserve(left.size());
    for (const Queued& queued : left) {
        rows.push_back(queued.row);
    }
    const std::int64_t now = NowUtcMs();
    ending.heldIn = HoldRows(holdFolders_, path_, now, ending.problem, rows, ending.holdProblem);
    if (!ending.heldIn.isEmpty()) {
        // Their rows not yet written are in the new file now.
        for (const auto& [id, source] : sources) {
            QFile::remove(source.file);
        }
        return ending;
    }
    // Rows an earlier run held are still in its file, read again next time.
    ending.lost = static_cast<std::size_t>(std::count_if(
        left.begin(), left.end(), [](const Queued& queued) { return queued.source == 0; }));
    if (ending.lost > 0) {
        ending.lostNotedIn = NoteLost(holdFolders_, path_, now, ending.lost);
    }
    return ending;
}

QString EndingText(const JournalWriter::Ending& ending, const QString& journalPath) {
    if (ending.unwritten == 0) {
        return {};
    }
    const auto records = [](std::size_t count) { return QString::fromStdString(Records(count)); };
    QString text = QString("%1 journal %2 could not be written to %3 (%4)")
                       .arg(ending.unwritten)
                       .arg(ending.unwritten == 1 ? "record" : "records", journalPath,
                            ending.problem);
    if (!ending.heldIn.isEmpty()) {
        return text + "; they were kept in " + ending.heldIn +
               " and will be written at the next start";
    }
    text += " nor kept elsewhere (" + ending.holdProblem + ")";
    if (ending.lost > 0) {
        text += "; " + records(ending.lost) + (ending.lost == 1 ? " was" : " were") + " lost";
        text += ending.lostNotedIn.isEmpty()
                    ? ", and no note of the loss could be left for the journal"
                    : "; the next start records the loss in the journal";
    }
    if (ending.unwritten > ending.lost) {
        text += "; " + records(ending.unwritten - ending.lost) +
                " held over from an earlier run stay where they were kept and will be written "
                "at the next start";
    }
    return text;
}

}  // namespace haldra::journal
