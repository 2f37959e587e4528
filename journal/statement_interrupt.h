// Stopping what a database connection runs, from another thread: a read of
// the journal that nobody wants any more (the window asked for another)
// ends at once instead of reading a million rows to its end. Qt's drivers
// offer no way to do it, so this asks the database library the driver
// itself uses: for a file, sqlite3_interrupt, and a progress handler that
// stops every statement begun until the connection is rearmed (an
// interrupt alone is lost on a read that is between two statements); for
// a PostgreSQL server, a cancel request (PQcancel) for the statement it
// runs. Either way the connection stays open and usable, and a stopped
// statement fails with the database's own error.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include <QSqlDatabase>

namespace haldra::journal {

class StatementInterrupter {
  public:
    StatementInterrupter();
    ~StatementInterrupter();
    StatementInterrupter(const StatementInterrupter&) = delete;
    StatementInterrupter& operator=(const StatementInterrupter&) = delete;

    // On the connection's own thread, once it is open: later interrupts
    // stop what it runs. False when its driver's library offers no way
    // (interrupts are then nothing).
    bool Attach(QSqlDatabase& db);
    // On the connection's thread before it closes: the connection must not
    // be touched once it is gone.
    void Detach();
    // From any thread, never waiting: stops the statement the attached
    // connection runs now, if any, and on a file those it begins until
    // Rearm. A server is asked on a thread of its own, since reaching it
    // may take as long as the network does.
    void Interrupt();
    // On the connection's thread, as a read that is wanted begins. Waits
    // (a little at most) for the server to have the cancel requests sent
    // before: one that arrived during the next read would stop it instead.
    void Rearm();

  private:
    struct ServerCancel;
    struct CancelsInFlight;
    static int Progress(void* self);

    std::mutex mutex_;
    std::atomic<bool> stopping_{false};
    void* sqlite_ = nullptr;                    // sqlite3*
    void (*sqliteInterrupt_)(void*) = nullptr;  // sqlite3_interrupt
    // sqlite3_progress_handler
    void (*sqliteProgress_)(void*, int, int (*)(void*), void*) = nullptr;
    std::shared_ptr<ServerCancel> server_;
    // Shared with the threads that send the requests, which may outlive this.
    const std::shared_ptr<CancelsInFlight> inFlight_;
};

}  // namespace haldra::journal
