// The Journal window as an operator meets it, offscreen: the fixture's rows
// in local time with its offset, filters that change the rows and the
// totals line, the export through the file dialog, a journal that is not
// there told in words, every control named by its caption; and the
// window's thread (the whole program's) serving its timers and clicks while
// a read of the journal is held on the reader's connection.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "journal/journal_window.h"
#include "journal_fixture.h"
#include "platform/ui/file_dialog.h"
#include "platform/ui/message_box.h"

namespace haldra::testing {
namespace {

using journal::JournalWindow;

constexpr int kWaitMs = 5000;

template <typename Control>
Control* Labelled(QWidget& window, const QString& caption) {
    for (QLabel* label : window.findChildren<QLabel*>()) {
        if (label->text() == caption) {
            return qobject_cast<Control*>(label->buddy());
        }
    }
    return nullptr;
}

template <typename Button = QPushButton>
Button* Captioned(QWidget& window, const QString& caption) {
    for (Button* button : window.findChildren<Button*>()) {
        if (button->text() == caption) {
            return button;
        }
    }
    return nullptr;
}

QString TextOf(QWidget& window, const char* name) {
    auto* label = window.findChild<QLabel*>(name);
    return label && label->isVisibleTo(&window) ? label->text() : QString();
}

// The table's text in the column with this caption, top to bottom.
std::vector<std::string> Column(QWidget& window, const QString& caption) {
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

int Rows(QWidget& window) {
    return window.findChild<QTableView*>()->model()->rowCount();
}

// The window's reads, counted as they are shown: the rows' first page and
// the totals line each come from a reader of their own.
struct Reads {
    explicit Reads(JournalWindow& window)
        : rows(&window, &JournalWindow::rowsShown), totals(&window, &JournalWindow::totalsShown) {}
    // Waits until the count-th of each has been shown.
    void WaitFor(int count = 1) {
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return rows.count() >= count && totals.count() >= count; }, kWaitMs))
            << rows.count() << " pages of rows and " << totals.count() << " totals shown";
    }
    QSignalSpy rows;
    QSignalSpy totals;
};

class JournalWindowTest : public ::testing::Test {
  protected:
    // Nine hours east of UTC, so that a time shown in UTC is seen.
    static void SetUpTestSuite() {
        qputenv("TZ", "JST-9");
        tzset();
    }

    FixtureJournal fixture;
};

// Only a station's rows name an operator signed in: a personal PC's
// window shows no such column.
TEST_F(JournalWindowTest, TheOperatorColumnShowsOnlyWhenARowNamesOne) {
    JournalWindow window(fixture.path());
    Reads reads(window);
    reads.WaitFor();
    auto* table = window.findChild<QTableView*>();
    int operatorColumn = -1;
    for (int c = 0; c < table->model()->columnCount(); ++c) {
        if (table->model()->headerData(c, Qt::Horizontal).toString() == "Operator") {
            operatorColumn = c;
        }
    }
    ASSERT_GE(operatorColumn, 0);
    EXPECT_TRUE(table->isColumnHidden(operatorColumn));

    journal::Entry signedIn = FixtureEntries().front();
    signedIn.id = "signed-in-1";
    signedIn.station.operatorName = "alice";
    AddRows(fixture.path(), {signedIn});
    window.Apply();
    reads.WaitFor(2);
    EXPECT_FALSE(table->isColumnHidden(operatorColumn));
    const std::vector<std::string> operators = Column(window, "Operator");
    EXPECT_EQ(std::count(operators.begin(), operators.end(), "alice"), 1);
}

TEST_F(JournalWindowTest, FiltersChangeTheRowsAndTheTotalsLine) {
    JournalWindow window(fixture.path());
    Reads reads(window);
    EXPECT_EQ(window.windowTitle(), "Journal");
    reads.WaitFor();
    EXPECT_EQ(Rows(window), 9);
    EXPECT_EQ(TextOf(window, "totals"),
              "6 exposures, total exposure time 0:00:33.3, total dose 17.80 J/cm², 20.00 J");

    Labelled<QComboBox>(window, "&Kind:")->setCurrentText("timed exposure");
    EXPECT_EQ(Rows(window), 9) << "applied before typing and choosing pause";
    reads.WaitFor(2);
    EXPECT_EQ(Column(window, "Kind"),
              std::vector<std::string>(3, "timed exposure"));
    EXPECT_EQ(TextOf(window, "totals"),
              "3 exposures, total exposure time 0:00:22.3, total dose 12.34 J/cm², 20.00 J");

    Labelled<QComboBox>(window, "&Outcome:")->setCurrentText("stopped");
    reads.WaitFor(3);
    EXPECT_EQ(Column(window, "Outcome"), std::vector<std::string>{"stopped"});

    Labelled<QComboBox>(window, "&Kind:")->setCurrentText("profile run");
    reads.WaitFor(4);
    EXPECT_EQ(Rows(window), 0);
    EXPECT_EQ(TextOf(window, "status"), "No entries match the filter.");
    EXPECT_EQ(TextOf(window, "totals"), "0 exposures, total exposure time 0:00:00.0, no dose");
    EXPECT_FALSE(Captioned(window, "&Export CSV\u2026")->isEnabled());
}

TEST_F(JournalWindowTest, RowsShowLocalTimesWithTheirOffsetSecondsUnitsAndFaultsInWords) {
    JournalWindow window(fixture.path());
    Reads reads(window);
    reads.WaitFor();
    EXPECT_EQ(Column(window, "Started")[1], "2026-12-17 06:04:05 +09:00");
    const struct {
        const char* column;
        std::vector<std::string> texts;  // timed-3, timed-2, step-2, fault-1
    } expected[] = {
        {"Outcome", {"in progress", "stopped", "unit fault", ""}},
        {"Set (s)", {"2.0", "30.0", "5.0", ""}},
        {"Measured (s)", {"", "12.3", "0.9", ""}},
        {"Set point", {"50 %", "1 W/cm²", "0.5 W/cm²", ""}},
        {"Dose", {"", "12.34 J/cm²", "0.46 J/cm²", ""}},
        {"Status word", {"", "", "130 (exposure fault)", "129 (alarm, exposure fault, lamp out)"}},
        {"File", {"", "", kRunFile, ""}},
    };
    for (const auto& e : expected) {
        std::vector<std::string> texts = Column(window, e.column);
        texts.resize(4);
        EXPECT_EQ(texts, e.texts) << e.column;
    }
    EXPECT_EQ(Column(window, "Dose")[6], "20 J");

    // Days are the station's: the 17th begins at 15:00 UTC on the 16th.
    // haldra-cli --since and --until take the same days (cli_test).
    auto* from = window.findChildren<QDateEdit*>()[0];
    auto* fromCheck = Captioned<QCheckBox>(window, "&From");
    fromCheck->setChecked(true);
    from->setDate(QDate(2026, 12, 17));
    window.Apply();
    reads.WaitFor(2);
    EXPECT_EQ(Column(window, "Started"), (std::vector<std::string>{"2026-12-17 09:00:00 +09:00",
                                                                   "2026-12-17 06:04:05 +09:00"}));
    fromCheck->setChecked(false);
    Captioned<QCheckBox>(window, "&To")->setChecked(true);
    window.findChildren<QDateEdit*>()[1]->setDate(QDate(2026, 12, 16));
    window.Apply();
    reads.WaitFor(3);
    EXPECT_EQ(Rows(window), 7);
}

// Where the offset changes with the season, each time carries its own:
// 02:30 on the morning the clocks go back happens twice, once each.
TEST(WindowTimeTest, EachTimeCarriesTheOffsetInForceThen) {
    const QByteArray zone = qgetenv("TZ");
    qputenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    tzset();
    EXPECT_EQ(journal::LocalTimeWithOffset(Utc("2026-10-25T00:30:00Z")).toStdString(),
              "2026-10-25 02:30:00 +02:00");
    EXPECT_EQ(journal::LocalTimeWithOffset(Utc("2026-10-25T01:30:00Z")).toStdString(),
              "2026-10-25 02:30:00 +01:00");
    EXPECT_EQ(journal::LocalTimeWithOffset(Utc("2026-12-16T21:04:05.999Z")).toStdString(),
              "2026-12-16 22:04:05 +01:00");
    qputenv("TZ", "<-0330>3:30");
    tzset();
    EXPECT_EQ(journal::LocalTimeWithOffset(Utc("2026-12-16T21:04:05Z")).toStdString(),
              "2026-12-16 17:34:05 -03:30");
    qputenv("TZ", zone);
    tzset();
}

TEST_F(JournalWindowTest, ExportWritesTheFilteredRowsWhereTheFileDialogSays) {
    ui::ScopedFileDialogRecorder files;
    ui::ScopedMessageBoxRecorder boxes;
    JournalWindow window(fixture.path());
    Reads reads(window);
    QSignalSpy exported(&window, &JournalWindow::exportFinished);
    Labelled<QComboBox>(window, "&Kind:")->setCurrentText("step exposure");
    window.Apply();  // the first reads are superseded: only these are shown
    reads.WaitFor();
    auto* exportButton = Captioned(window, "&Export CSV\u2026");

    exportButton->click();  // the dialog is cancelled
    ASSERT_EQ(files.calls().size(), 1u);
    EXPECT_EQ(files.calls()[0].kind, ui::FileDialogKind::Save);
    EXPECT_EQ(files.calls()[0].filter, "CSV files (*.csv)");
    EXPECT_EQ(exported.count(), 0);

    const QString target = fixture.folder() + "/steps.csv";
    files.Script(target.toStdString());
    exportButton->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return exported.count() == 1; }, kWaitMs));
    EXPECT_TRUE(exported[0][0].toBool());
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray csv = file.readAll();
    // A spreadsheet reads "J/cm²" as UTF-8 only after the byte-order mark.
    ASSERT_TRUE(csv.startsWith("\xEF\xBB\xBF"));
    EXPECT_EQ(CsvColumn(ParseCsv(csv.mid(3)), "id"),
              (std::vector<std::string>{"step-2", "step-1"}));
    EXPECT_EQ(TextOf(window, "status"), "Exported to " + target + ".");
    EXPECT_TRUE(exportButton->isEnabled());

    const QString nowhere = fixture.folder() + "/no folder/steps.csv";
    files.Script(nowhere.toStdString());
    exportButton->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return exported.count() == 2; }, kWaitMs));
    EXPECT_FALSE(exported[1][0].toBool());
    ASSERT_EQ(boxes.calls().size(), 1u) << boxes.summary();
    EXPECT_EQ(boxes.calls()[0].icon, ui::Icon::Error);
    EXPECT_EQ(boxes.calls()[0].text.rfind(
                  "The journal could not be exported to " + nowhere.toStdString() + ": ", 0),
              0u)
        << boxes.summary();
}

TEST_F(JournalWindowTest, AJournalThatCannotBeReadIsToldInWords) {
    const QString path = fixture.folder() + "/later.sqlite";
    JournalWindow window(path);
    Reads reads(window);
    reads.WaitFor();
    EXPECT_EQ(TextOf(window, "status"),
              "There is no journal at " + path +
                  " yet: the panel makes it when it records its first entry.");
    EXPECT_EQ(Rows(window), 0);
    EXPECT_EQ(TextOf(window, "totals"), "");
    EXPECT_FALSE(Captioned(window, "&Export CSV\u2026")->isEnabled());
    EXPECT_FALSE(QFile::exists(path));

    // Refresh finds it once the panel has made it.
    ASSERT_TRUE(QFile::copy(fixture.path(), path));
    Captioned(window, "&Refresh")->click();
    reads.WaitFor(2);
    EXPECT_EQ(Rows(window), 9);
    EXPECT_EQ(TextOf(window, "status"), "");

    const QString notes = fixture.folder() + "/notes.txt";
    QFile text(notes);
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("operator's notes, not a journal\n");
    text.close();
    JournalWindow other(notes);
    Reads otherReads(other);
    otherReads.WaitFor();
    EXPECT_TRUE(TextOf(other, "status").startsWith("The journal " + notes + " cannot be read: "))
        << TextOf(other, "status").toStdString();
}

TEST_F(JournalWindowTest, ControlsAreNamedByTheirCaptionsAndDescribed) {
    JournalWindow window(fixture.path());
    std::vector<std::string> faults;
    std::set<QChar> mnemonics;
    auto mnemonic = [&](const QString& caption) {
        const qsizetype at = caption.indexOf('&');
        if (at >= 0 && !mnemonics.insert(caption[at + 1].toLower()).second) {
            faults.push_back("mnemonic used twice: " + caption.toStdString());
        }
    };
    for (QLabel* label : window.findChildren<QLabel*>()) {
        if (QWidget* buddy = label->buddy()) {
            mnemonic(label->text());
            const QString caption = QString(label->text()).remove('&').remove(':');
            if (!buddy->accessibleName().startsWith(caption)) {
                faults.push_back("\"" + buddy->accessibleName().toStdString() +
                                 "\" is not named by its label " + caption.toStdString());
            }
        }
    }
    for (QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
        mnemonic(button->text());
        if (!button->accessibleName().startsWith(QString(button->text()).remove('&'))) {
            faults.push_back("button \"" + button->text().toStdString() + "\" named \"" +
                             button->accessibleName().toStdString() + "\"");
        }
    }
    for (QWidget* control : window.findChildren<QWidget*>()) {
        const bool reached = (control->focusPolicy() & Qt::TabFocus) != 0 &&
                             control->parent() == &window;
        if (reached && (control->accessibleName().isEmpty() ||
                        control->accessibleDescription().isEmpty())) {
            faults.push_back(std::string(control->metaObject()->className()) +
                             " without a name or a description");
        }
    }
    EXPECT_EQ(faults, std::vector<std::string>{});
    // The days are named after the box that turns them on.
    EXPECT_TRUE(window.findChildren<QDateEdit*>()[0]->accessibleName().startsWith("From"));
    EXPECT_TRUE(window.findChildren<QDateEdit*>()[1]->accessibleName().startsWith("To"));
    // A combo box is heard by its label, not by the item it shows.
    auto* kind = Labelled<QComboBox>(window, "&Kind:");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(kind)->text(QAccessible::Name), "Kind");
}

TEST_F(JournalWindowTest, EnterAppliesTheSearchAtOnceAndEscapeCloses) {
    QWidget panel;
    QPointer<JournalWindow> window = journal::OpenJournalWindow(&panel, {fixture.path(), {}});
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isModal());
    EXPECT_EQ(journal::OpenJournalWindow(&panel, {fixture.path(), {}}), window.data())
        << "a second Journal… brings the open window forward";

    Reads reads(*window);
    reads.WaitFor();
    auto* search = Labelled<QLineEdit>(*window, "&Search:");
    QTest::keyClicks(search, "gentle");
    QTest::keyClick(search, Qt::Key_Return);
    reads.WaitFor(2);
    EXPECT_EQ(Rows(*window), 3);
    EXPECT_TRUE(window->isVisible()) << "Enter in a field does not close the window";

    QTest::keyClick(search, Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.isNull(); }, kWaitMs))
        << "closed, it deletes itself";
}

// A journal the panel has not yet given its text index (one of an older
// program, copied here) is searched all the same, every entry read; the
// window says so.
TEST_F(JournalWindowTest, ASearchOfAJournalWithoutItsTextIndexSaysSo) {
    const QString older = fixture.folder() + "/older.sqlite";
    MakeVersion5Journal(older, FixtureEntries());
    JournalWindow window(older);
    Reads reads(window);
    reads.WaitFor();
    EXPECT_EQ(TextOf(window, "status"), "");
    Labelled<QLineEdit>(window, "&Search:")->setText("fast");
    window.Apply();
    reads.WaitFor(2);
    EXPECT_EQ(Rows(window), 3);
    EXPECT_EQ(TextOf(window, "status"),
              "This journal has no text index: a search looks at every entry.");
    Labelled<QLineEdit>(window, "&Search:")->setText("no such text");
    window.Apply();
    reads.WaitFor(3);
    EXPECT_EQ(TextOf(window, "status"),
              "No entries match the filter. This journal has no text "
              "index: a search looks at every entry.");
}

// A read held on the reader's connection: a statement that counts for
// minutes unless it is interrupted, run where the window's first read of
// its rows begins.
class HeldRead {
  public:
    journal::ReadHook Hook() {
        return [state = state_](journal::ReadOnlyJournal& journal, journal::JournalRead read) {
            if (read != journal::JournalRead::Rows || state->reads++ > 0) {
                return;
            }
            QSqlQuery endless(journal.database());
            state->running = true;
            endless.exec(
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
                "4000000000) SELECT COUNT(*) FROM n");
            const std::lock_guard lock(state->mutex);
            state->error = endless.lastError().text();
            state->running = false;
        };
    }
    bool running() const { return state_->running; }
    bool WaitUntilRunning() {
        return QTest::qWaitFor([&] { return state_->running.load(); }, kWaitMs);
    }
    // Waits, without the event loop, for the statement to end; why it did.
    std::optional<QString> Ended() const {
        for (int i = 0; i < kWaitMs / 10 && state_->running; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const std::lock_guard lock(state_->mutex);
        return state_->running ? std::nullopt : std::optional(state_->error);
    }

  private:
    struct State {
        std::atomic<int> reads{0};
        std::atomic<bool> running{false};
        std::mutex mutex;
        QString error;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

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

// The window shares its thread with the panel, whose status polls and
// Close button must go on whatever the journal takes to read: while a read
// is held, the panel's poll timer keeps firing and a click on its button
// is handled; the window says it is reading. A newer filter stops the held
// read instead of waiting for it, and only the newer rows are shown.
TEST_F(JournalWindowTest, ThePanelsTimerAndClicksGoOnWhileAReadIsHeld) {
    QWidget panel;
    auto* close = new QPushButton("Close", &panel);
    close->resize(80, 30);
    panel.show();
    int clicks = 0;
    QObject::connect(close, &QPushButton::clicked, [&] { ++clicks; });
    QTimer poll;
    poll.setInterval(100);
    int polls = 0;
    QObject::connect(&poll, &QTimer::timeout, [&] { ++polls; });

    HeldRead held;
    JournalWindow window(fixture.path(), {}, nullptr, held.Hook());
    Reads reads(window);
    window.show();
    ASSERT_TRUE(held.WaitUntilRunning());
    poll.start();
    PostClick(close);
    ASSERT_TRUE(QTest::qWaitFor([&] { return polls >= 5 && clicks == 1; }, kWaitMs))
        << polls << " polls, " << clicks << " clicks";
    EXPECT_TRUE(held.running()) << "the read was held throughout";
    EXPECT_EQ(TextOf(window, "status"), "Reading the journal\u2026");
    EXPECT_EQ(Rows(window), 0);
    EXPECT_EQ(reads.rows.count(), 0);

    Labelled<QLineEdit>(window, "&Search:")->setText("gentle");
    window.Apply();
    ASSERT_TRUE(QTest::qWaitFor([&] { return reads.rows.count() >= 1; }, kWaitMs));
    const std::optional<QString> ended = held.Ended();
    ASSERT_TRUE(ended) << "the held read still runs";
    EXPECT_TRUE(ended->contains("interrupted")) << ended->toStdString();
    EXPECT_EQ(reads.rows.count(), 1) << "the held read's rows are never shown";
    EXPECT_EQ(Rows(window), 3);
    EXPECT_EQ(TextOf(window, "status"), "");
}

// Closing the window does not wait for a read it no longer wants: the read
// is stopped on its own thread.
TEST_F(JournalWindowTest, ClosingTheWindowStopsItsHeldReadWithoutWaitingForIt) {
    HeldRead held;
    {
        JournalWindow window(fixture.path(), {}, nullptr, held.Hook());
        ASSERT_TRUE(held.WaitUntilRunning());
    }
    const std::optional<QString> ended = held.Ended();
    ASSERT_TRUE(ended) << "the held read still runs";
    EXPECT_TRUE(ended->contains("interrupted")) << ended->toStdString();
}

// The table holds the rows read so far; scrolling to its end reads the
// next page, until the last row. (Pages meeting in rows of the same time
// are checked row by row in query_test.)
TEST_F(JournalWindowTest, ScrollingToTheEndReadsTheNextPages) {
    std::vector<journal::Entry> rows;
    for (int i = 0; i < 450; ++i) {
        journal::Entry e;
        e.id = "late-" + std::to_string(i);
        e.kind = journal::Kind::LampOn;
        e.station = {"bench-c", "cy", 5, "", ""};
        e.startedUtcMs = Utc("2026-12-18T00:00:00Z") + 1000 * (i / 3);  // three to a second
        rows.push_back(e);
    }
    AddRows(fixture.path(), rows);

    JournalWindow window(fixture.path());
    Reads reads(window);
    window.show();
    reads.WaitFor();
    QAbstractItemModel* model = window.findChild<QTableView*>()->model();
    EXPECT_EQ(model->rowCount(), 200);
    int pages = 1;
    while (model->canFetchMore({})) {
        const int shown = model->rowCount();
        model->fetchMore({});  // what the table does as it scrolls to its end
        ASSERT_TRUE(QTest::qWaitFor([&] { return model->rowCount() > shown; }, kWaitMs));
        ASSERT_LT(++pages, 10);
    }
    EXPECT_EQ(pages, 3);
    const std::vector<std::string> started = Column(window, "Started");
    ASSERT_EQ(started.size(), 450 + FixtureIds().size());
    EXPECT_EQ(started.front(), "2026-12-18 09:02:29 +09:00");
    EXPECT_EQ(started[2], "2026-12-18 09:02:29 +09:00");
    EXPECT_EQ(started[3], "2026-12-18 09:02:28 +09:00");
    EXPECT_EQ(started.back(), "2026-12-01 08:59:59 +09:00");
    EXPECT_TRUE(std::is_sorted(started.rbegin(), started.rend()));
}

// The line under the totals walks the record off the window's thread: a
// journal as written is said to verify, and a row changed with plain SQL
// is named.
TEST_F(JournalWindowTest, SaysWhetherTheRecordVerifiesAndWhatWasAltered) {
    const auto shown = [&] {
        JournalWindow window(fixture.path());
        QSignalSpy verified(&window, &JournalWindow::verifiedShown);
        EXPECT_TRUE(QTest::qWaitFor([&] { return verified.count() >= 1; }, kWaitMs));
        return TextOf(window, "verified");
    };
    EXPECT_EQ(shown(), "Journal verified (9 versions).");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "alter");
        db.setDatabaseName(fixture.path());
        ASSERT_TRUE(db.open());
        ASSERT_TRUE(
            QSqlQuery(db).exec("UPDATE entries SET outcome = 'completed' WHERE id = 'step-2'"));
        db.close();
    }
    QSqlDatabase::removeDatabase("alter");
    EXPECT_EQ(shown(),
              "The journal was altered: entry step-2 revision 1: current row differs from its "
              "latest version (outcome).");
}

}  // namespace
}  // namespace haldra::testing
