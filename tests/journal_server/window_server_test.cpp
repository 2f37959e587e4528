// The Journal window of a station that passes its rows on: it offers the
// plant's journal on the server beside its own file, as radio buttons
// named by their captions, and shows every station's rows from there; a
// read of the server that a newer filter supersedes is cancelled there.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QComboBox>
#include <QLabel>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QTableView>
#include <QTest>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>

#include "journal/journal_window.h"
#include "journal/server_journal.h"
#include "tests/journal_view/journal_fixture.h"
#include "tests/support/postgres_server.h"

namespace haldra::testing {
namespace {

using journal::JournalWindow;

std::set<std::string> Stations(JournalWindow& window) {
    const QAbstractItemModel* model = window.findChild<QTableView*>()->model();
    std::set<std::string> stations;
    for (int c = 0; c < model->columnCount(); ++c) {
        if (model->headerData(c, Qt::Horizontal).toString() == "Station") {
            for (int r = 0; r < model->rowCount(); ++r) {
                stations.insert(model->index(r, c).data().toString().toStdString());
            }
        }
    }
    return stations;
}

using JournalWindowServerTest = ServerDatabaseTest;

TEST_F(JournalWindowServerTest, OffersTheServerAndShowsEveryStationsRowsFromIt) {
    FixtureJournal file;  // this station's own rows, all of bench-a
    {
        journal::ServerJournal remote(server, "two-stations");
        ASSERT_TRUE(remote.Open()) << remote.error().toStdString();
        std::vector<journal::Change> changes;
        for (journal::Entry entry : FixtureEntries()) {
            changes.push_back({entry, 1, 0});
            entry.id += "-b";
            entry.station.host = "bench-b";
            changes.push_back({entry, 1, 0});
        }
        ASSERT_TRUE(remote.Send(changes, {})) << remote.error().toStdString();
    }

    JournalWindow plain(file.path());
    EXPECT_TRUE(plain.findChildren<QRadioButton*>().isEmpty()) << "no choice without a server";

    JournalWindow window(file.path(), server);
    QSignalSpy rowsShown(&window, &JournalWindow::rowsShown);
    QSignalSpy totalsShown(&window, &JournalWindow::totalsShown);
    auto waitForReads = [&](int count) {
        return QTest::qWaitFor(
            [&] { return rowsShown.count() >= count && totalsShown.count() >= count; }, 5000);
    };
    const QList<QRadioButton*> sources = window.findChildren<QRadioButton*>();
    ASSERT_EQ(sources.size(), 2);
    EXPECT_EQ(sources[0]->accessibleName(), "This station's journal");
    EXPECT_EQ(sources[1]->accessibleName(), "Journal server " + server.Describe());
    EXPECT_FALSE(sources[1]->accessibleDescription().isEmpty());
    EXPECT_TRUE(sources[0]->isChecked());
    ASSERT_TRUE(waitForReads(1));
    EXPECT_EQ(Stations(window), std::set<std::string>{"bench-a"});

    sources[1]->setChecked(true);
    ASSERT_TRUE(waitForReads(2));
    EXPECT_EQ(Stations(window), (std::set<std::string>{"bench-a", "bench-b"}));
    EXPECT_EQ(window.findChild<QTableView*>()->model()->rowCount(), 18);
    EXPECT_EQ(window.findChild<QLabel*>("totals")->text().toStdString(),
              "12 exposures, total exposure time 0:01:06.5, total dose 35.60 J/cm², 40.00 J");

    sources[0]->setChecked(true);
    ASSERT_TRUE(waitForReads(3));
    EXPECT_EQ(window.findChild<QTableView*>()->model()->rowCount(), 9);
}

// A read of the server that a newer filter supersedes is cancelled on the
// server, not waited out: the window shows the newer rows at once.
TEST_F(JournalWindowServerTest, ANewerFilterCancelsTheServersHeldRead) {
    FixtureJournal file;
    {
        journal::ServerJournal remote(server, "one-station");
        ASSERT_TRUE(remote.Open()) << remote.error().toStdString();
        std::vector<journal::Change> changes;
        for (const journal::Entry& entry : FixtureEntries()) {
            changes.push_back({entry, 1, 0});
        }
        ASSERT_TRUE(remote.Send(changes, {})) << remote.error().toStdString();
    }
    struct Held {
        std::atomic<int> reads{0};
        std::atomic<bool> running{false};
        std::mutex mutex;
        QString error;
    };
    auto held = std::make_shared<Held>();
    journal::ReadHook hook = [held](journal::ReadOnlyJournal& journal, journal::JournalRead read) {
        // The second read of the rows: the first is of the station's file.
        if (read != journal::JournalRead::Rows || held->reads++ != 1) {
            return;
        }
        QSqlQuery sleeping(journal.database());
        held->running = true;
        sleeping.exec("SELECT pg_sleep(600)");
        const std::lock_guard lock(held->mutex);
        held->error = sleeping.lastError().text();
        held->running = false;
    };
    JournalWindow window(file.path(), server, nullptr, hook);
    QSignalSpy rowsShown(&window, &JournalWindow::rowsShown);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowsShown.count() == 1; }, 5000));
    window.findChildren<QRadioButton*>()[1]->setChecked(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return held->running.load(); }, 5000));
    window.findChild<QComboBox*>()->setCurrentText("step exposure");
    window.Apply();
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowsShown.count() == 2; }, 10000));
    EXPECT_EQ(window.findChild<QTableView*>()->model()->rowCount(), 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !held->running; }, 5000));
    const std::lock_guard lock(held->mutex);
    EXPECT_TRUE(held->error.contains("canceling statement due to user request"))
        << held->error.toStdString();
}

}  // namespace
}  // namespace haldra::testing
