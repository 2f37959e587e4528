// The Journal window of a station that passes its rows on: it offers the
// plant's journal on the server beside its own file, as radio buttons
// named by their captions, and shows every station's rows from there.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QLabel>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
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
    QSignalSpy totalsShown(&window, &JournalWindow::totalsShown);
    const QList<QRadioButton*> sources = window.findChildren<QRadioButton*>();
    ASSERT_EQ(sources.size(), 2);
    EXPECT_EQ(sources[0]->accessibleName(), "This station's journal");
    EXPECT_EQ(sources[1]->accessibleName(), "Journal server " + server.Describe());
    EXPECT_FALSE(sources[1]->accessibleDescription().isEmpty());
    EXPECT_TRUE(sources[0]->isChecked());
    EXPECT_EQ(Stations(window), std::set<std::string>{"bench-a"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return totalsShown.count() >= 1; }, 5000));

    sources[1]->setChecked(true);
    EXPECT_EQ(Stations(window), (std::set<std::string>{"bench-a", "bench-b"}));
    EXPECT_EQ(window.findChild<QTableView*>()->model()->rowCount(), 18);
    ASSERT_TRUE(QTest::qWaitFor([&] { return totalsShown.count() >= 2; }, 5000));
    EXPECT_EQ(window.findChild<QLabel*>("totals")->text().toStdString(),
              "12 exposures, total exposure time 0:01:06.5, total dose 35.60 J/cm², 40.00 J");

    sources[0]->setChecked(true);
    EXPECT_EQ(window.findChild<QTableView*>()->model()->rowCount(), 9);
}

}  // namespace
}  // namespace haldra::testing
