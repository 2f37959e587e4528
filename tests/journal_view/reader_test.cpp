// The reader a window reads a journal with: its reads run on a thread of
// its own, and a newer read supersedes the older ones: a read still
// waiting never runs, a running one is stopped in its statement, and
// neither hands anything back.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "journal/journal_reader.h"
#include "journal_fixture.h"

namespace haldra::testing {
namespace {

using journal::JournalReader;

// Runs the owner's event loop until done or the limit; false at the limit.
bool RunEventsUntil(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(JournalReaderTest, ANewerReadStopsTheRunningOneAndDropsTheOneWaiting) {
    FixtureJournal fixture;
    const journal::JournalSource source{fixture.path(), {}};
    QObject owner;
    JournalReader reader(&owner);

    struct Seen {
        std::atomic<bool> endlessRunning{false};
        std::atomic<bool> waitingRan{false};
        std::mutex mutex;
        QString endlessError;
        QThread* lastThread = nullptr;
    };
    auto seen = std::make_shared<Seen>();
    int delivered = 0;
    bool endlessDelivered = false;

    // The first read counts to four billion in one recursive statement, so it is still running
    // when the later reads arrive; only an interruption ends it early.
    reader.Run(source, [seen, &endlessDelivered](journal::ReadOnlyJournal& journal,
                                                 const JournalReader::Superseded&) {
        QSqlQuery endless(journal.database());
        seen->endlessRunning = true;
        endless.exec(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
            "4000000000) SELECT COUNT(*) FROM n");
        // The error text and the cleared flag are written under the mutex, so the checks at the
        // end see both together once the statement has ended.
        const std::lock_guard lock(seen->mutex);
        seen->endlessError = endless.lastError().text();
        seen->endlessRunning = false;
        // This delivery must never run: the read was superseded, so it hands nothing back.
        return JournalReader::Delivery([&endlessDelivered] { endlessDelivered = true; });
    });
    // Waiting for the statement to start makes sure the third read stops a running read, not one
    // still waiting.
    ASSERT_TRUE(RunEventsUntil([&] { return seen->endlessRunning.load(); }));

    // This read queues behind the running one, and the next call supersedes it before it can
    // begin.
    reader.Run(source, [seen](journal::ReadOnlyJournal&, const JournalReader::Superseded&) {
        seen->waitingRan = true;
        return JournalReader::Delivery();
    });
    // The newest read must not see itself superseded and must find the journal open.
    reader.Run(source, [seen, &delivered](journal::ReadOnlyJournal& journal,
                                          const JournalReader::Superseded& superseded) {
        EXPECT_FALSE(superseded());
        EXPECT_TRUE(journal.database().isOpen()) << journal.error().toStdString();
        QSqlQuery count(journal.database());
        EXPECT_TRUE(count.exec("SELECT COUNT(*) FROM entries") && count.next());
        const int rows = count.value(0).toInt();
        {
            const std::lock_guard lock(seen->mutex);
            seen->lastThread = QThread::currentThread();
        }
        return JournalReader::Delivery([&delivered, rows] { delivered = rows; });
    });
    // A nonzero count marks the delivery, since the fixture journal is not empty.
    ASSERT_TRUE(RunEventsUntil([&] { return delivered != 0; })) << "the newest read was delivered";
    EXPECT_EQ(delivered, static_cast<int>(FixtureIds().size()));
    // The lock pairs with the one the endless read took, so its recorded error and running flag
    // are read as one.
    const std::lock_guard lock(seen->mutex);
    EXPECT_FALSE(seen->endlessRunning);
    // "interrupted" in the error shows the statement was stopped midway rather than running to its
    // end.
    EXPECT_TRUE(seen->endlessError.contains("interrupted")) << seen->endlessError.toStdString();
    EXPECT_FALSE(endlessDelivered);
    EXPECT_FALSE(seen->waitingRan) << "superseded before it began, it never ran";
    EXPECT_NE(seen->lastThread, QThread::currentThread()) << "reads run off the owner's thread";
}

}  // namespace
}  // namespace haldra::testing
