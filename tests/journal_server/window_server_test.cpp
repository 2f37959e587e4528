// The Journal window of a station that passes its rows on: it offers the
// plant's journal on the server beside its own file, as radio buttons
// named by their captions, and shows every station's rows from there; a
// read of the server that a newer filter supersedes is cancelled there,
// and a cancel that comes too late for its read stops no later one.
// Choosing a server of tens of thousands of rows hands the window's
// thread back at once and shows a page of them, and a page the server
// cannot give within the reader's time-out is told in words.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QComboBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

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

// The table's text in the column with this caption, top to bottom.
std::vector<std::string> Column(JournalWindow& window, const QString& caption) {
    const QAbstractItemModel* model = window.findChild<QTableView*>()->model();
    std::vector<std::string> texts;
    for (int c = 0; c < model->columnCount(); ++c) {
        if (model->headerData(c, Qt::Horizontal).toString() == caption) {
            for (int r = 0; r < model->rowCount(); ++r) {
                texts.push_back(model->index(r, c).data().toString().toStdString());
            }
        }
    }
    return texts;
}

// A click as the window system delivers it: through the event loop.
void PostClick(QWidget* widget) {
    const QPointF centre = QRectF(widget->rect()).center();
    const QPointF global = widget->mapToGlobal(centre);
    QCoreApplication::postEvent(
        widget, new QMouseEvent(QEvent::MouseButtonPress, centre, global, Qt::LeftButton,
                                Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(
        widget, new QMouseEvent(QEvent::MouseButtonRelease, centre, global, Qt::LeftButton,
                                Qt::NoButton, Qt::NoModifier));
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

// A read that ends on its own just as a newer one is asked for still has a
// cancel request on its way to the server; the newer read must not be the
// statement it stops. Each round: a cancel sent while nothing runs, then a
// read of its own at once.
TEST_F(JournalWindowServerTest, ACancelForAnEndedReadNeverStopsTheNext) {
    auto interrupter = std::make_shared<journal::StatementInterrupter>();
    journal::ReadOnlyJournal reader(journal::JournalSource{QString(), server});
    reader.SetInterrupter(interrupter);
    ASSERT_TRUE(reader.Open()) << reader.error().toStdString();
    for (int round = 0; round < 5; ++round) {
        interrupter->Interrupt();
        interrupter->Rearm();
        QSqlQuery read(reader.database());
        EXPECT_TRUE(read.exec("SELECT pg_sleep(0.2)"))
            << "round " << round << ": " << read.lastError().text().toStdString();
    }
}

// The server holds 50,000 timed exposures, two to a second (entry i of
// them at second i / 2, on station bench-(i % 8)), while the test's own
// connection keeps its entries table locked. Choosing the server gives the
// window's thread back before anything is read: the panel's timer and a
// click go on while the window says it is reading; the page the lock holds
// ends at the reader's statement time-out, told in the window's words.
// With the table free, Refresh shows the newest 200 rows, and only those,
// then the next 200 as the table scrolls to its end, the page meeting in
// two rows of the same second.
TEST_F(JournalWindowServerTest, ALargeServerIsReadAPageAtATimeOffTheWindowsThread) {
    constexpr int kRows = 50'000;
    FixtureJournal file;
    QSqlDatabase admin = postgres->Connect(server.database, "large-server-admin");
    {
        const std::string_view kind = journal::KindName(journal::Kind::Timed);
        const std::string_view outcome = journal::OutcomeName(journal::Outcome::Completed);
        QSqlQuery insert(admin);
        ASSERT_TRUE(insert.prepare(
            "INSERT INTO entries (id, kind, station, os_user, started_utc_ms, outcome, "
            "measured_ms) SELECT 'row-' || lpad(i::text, 6, '0'), ?, 'bench-' || (i % 8), "
            "'ana', 1798761600000 + (i / 2) * 1000, ?, 1000 FROM generate_series(1, ?) AS i"));
        insert.addBindValue(QString::fromUtf8(kind.data(), static_cast<qsizetype>(kind.size())));
        insert.addBindValue(
            QString::fromUtf8(outcome.data(), static_cast<qsizetype>(outcome.size())));
        insert.addBindValue(kRows);
        ASSERT_TRUE(insert.exec()) << insert.lastError().text().toStdString();
        ASSERT_TRUE(insert.exec("ANALYZE entries")) << insert.lastError().text().toStdString();
    }
    ASSERT_TRUE(admin.transaction());
    {
        QSqlQuery lock(admin);
        ASSERT_TRUE(lock.exec("LOCK TABLE entries IN ACCESS EXCLUSIVE MODE"))
            << lock.lastError().text().toStdString();
    }

    QWidget panel;
    auto* close = new QPushButton("Close", &panel);
    close->resize(80, 30);
    panel.show();
    JournalWindow window(file.path(), server);
    QSignalSpy rowsShown(&window, &JournalWindow::rowsShown);
    QSignalSpy totalsShown(&window, &JournalWindow::totalsShown);
    // What the panel's thread did while the window waited for the server.
    int clicksWhileReading = 0;
    int pollsWhileReading = 0;
    QObject::connect(close, &QPushButton::clicked,
                     [&] { clicksWhileReading += rowsShown.count() == 1 ? 1 : 0; });
    QTimer poll;
    poll.setInterval(100);
    QObject::connect(&poll, &QTimer::timeout,
                     [&] { pollsWhileReading += rowsShown.count() == 1 ? 1 : 0; });
    auto* model = window.findChild<QTableView*>()->model();
    auto* status = window.findChild<QLabel*>("status");
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return rowsShown.count() == 1 && totalsShown.count() == 1; }, 5000));
    ASSERT_EQ(model->rowCount(), 9) << "the station's own file first";

    window.findChildren<QRadioButton*>()[1]->setChecked(true);
    EXPECT_EQ(rowsShown.count(), 1) << "nothing is read on the window's thread";
    EXPECT_EQ(status->text(), "Reading the journal\u2026");
    EXPECT_EQ(model->rowCount(), 0);
    poll.start();
    PostClick(close);
    // The reader's time-out, a few seconds, ends the read the lock holds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowsShown.count() == 2; }, 60'000));
    EXPECT_EQ(clicksWhileReading, 1);
    EXPECT_GE(pollsWhileReading, 3);
    EXPECT_EQ(status->text(), "The journal server " + server.Describe() +
                                  " cannot be read: the server stopped the read after 5 s; a "
                                  "narrower filter (a day, a kind) is read sooner.");
    EXPECT_EQ(model->rowCount(), 0);
    EXPECT_EQ(totalsShown.count(), 1) << "the totals have a longer time-out";

    ASSERT_TRUE(admin.commit());
    window.Apply();
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowsShown.count() == 3; }, 10'000));
    EXPECT_EQ(status->text(), "");
    EXPECT_EQ(model->rowCount(), 200) << "a page of the server's rows, not all of them";
    ASSERT_TRUE(model->canFetchMore({}));
    model->fetchMore({});  // what the table does as it scrolls to its end
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->rowCount() > 200; }, 10'000));
    ASSERT_EQ(model->rowCount(), 400);
    EXPECT_TRUE(model->canFetchMore({}));
    // Newest first, the latest entry alone in its second, then two to each:
    // the stations tell each row from its neighbours.
    std::vector<std::string> expected;
    for (int i = kRows; i > kRows - 400; --i) {
        expected.push_back("bench-" + std::to_string(i % 8));
    }
    EXPECT_EQ(Column(window, "Station"), expected);
    const std::vector<std::string> started = Column(window, "Started");
    EXPECT_TRUE(std::is_sorted(started.rbegin(), started.rend()));
    EXPECT_EQ(started[199], started[200]) << "the pages meet in two rows of one second";

    ASSERT_TRUE(QTest::qWaitFor([&] { return totalsShown.count() == 2; }, 10'000));
    EXPECT_EQ(window.findChild<QLabel*>("totals")->text(),
              "50000 exposures, total exposure time 13:53:20.0, no dose");
    admin = QSqlDatabase();
    QSqlDatabase::removeDatabase("large-server-admin");
}

}  // namespace
}  // namespace haldra::testing
