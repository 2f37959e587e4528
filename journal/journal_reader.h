// A thread that reads a journal for a window, so that the window's thread
// (the whole program's, since the panel shares it) never waits for the
// database. It keeps a connection of its own, since a Qt connection
// belongs to the thread that made it, and does one read at a time.
//
// Each read asked for supersedes the one asked before: a read still
// waiting is dropped, a running one is interrupted (StatementInterrupter),
// and what a superseded read hands back is never delivered. So a window
// asking again and again while the operator types never queues up work,
// and never shows an answer to a question it no longer asks.
#pragma once

#include <functional>
#include <memory>

#include <QObject>

#include "journal/journal_query.h"

namespace haldra::journal {

class JournalReader {
  public:
    // What a read hands back: run on the owner's thread, and only while
    // the read is the last one asked for.
    using Delivery = std::function<void()>;
    // True once a newer read was asked for: a read of several statements
    // looks before each and gives up.
    using Superseded = std::function<bool()>;
    // Runs on the reader's thread with its journal, open or with the
    // reason it is not (ReadOnlyJournal::error()). It must not touch the
    // owner: the owner may be gone by the time it runs.
    using Read = std::function<Delivery(ReadOnlyJournal& journal, const Superseded& superseded)>;

    // Deliveries run on owner's thread, through its event loop.
    explicit JournalReader(QObject* owner);
    // Supersedes the running read, which ends on its thread: a read that
    // cannot be stopped at once (a server out of reach) never holds the
    // owner's thread. The reader's thread ends after it.
    ~JournalReader();
    JournalReader(const JournalReader&) = delete;
    JournalReader& operator=(const JournalReader&) = delete;

    // Reads source with read after superseding what was asked before. The
    // connection is kept between reads of the same source; reopen opens it
    // anew (a file replaced at its path, a journal made since).
    void Run(const JournalSource& source, Read read, bool reopen = false);
    // Supersedes what was asked for, asking for nothing new.
    void Cancel();

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace haldra::journal
