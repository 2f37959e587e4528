// The Journal window as an operator meets it, offscreen: the fixture's rows
// in local time, filters that change the rows and the totals line, the
// export through the file dialog, a journal that is not there told in
// words, and every control named by its caption.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <ctime>
#include <set>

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

class JournalWindowTest : public ::testing::Test {
  protected:
    // Nine hours east of UTC, so that a time shown in UTC is seen.
    static void SetUpTestSuite() {
        qputenv("TZ", "JST-9");
        tzset();
    }

    // Counts run on the window's own thread; their line is waited for.
    static void WaitForTotals(QSignalSpy& totalsShown, int count = 1) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return totalsShown.count() >= count; }, kWaitMs));
    }

    FixtureJournal fixture;
};

TEST_F(JournalWindowTest, FiltersChangeTheRowsAndTheTotalsLine) {
    JournalWindow window(fixture.path());
    QSignalSpy totalsShown(&window, &JournalWindow::totalsShown);
    EXPECT_EQ(window.windowTitle(), "Journal");
    EXPECT_EQ(Rows(window), 9);
    WaitForTotals(totalsShown);
    EXPECT_EQ(TextOf(window, "totals"),
              "6 exposures, total exposure time 0:00:33.3, total dose 17.80 J/cm², 20.00 J");

    Labelled<QComboBox>(window, "&Kind:")->setCurrentText("timed exposure");
    EXPECT_EQ(Rows(window), 9) << "applied before typing and choosing pause";
    WaitForTotals(totalsShown, 2);
    EXPECT_EQ(Column(window, "Kind"),
              std::vector<std::string>(3, "timed exposure"));
    EXPECT_EQ(TextOf(window, "totals"),
              "3 exposures, total exposure time 0:00:22.3, total dose 12.34 J/cm², 20.00 J");

    Labelled<QComboBox>(window, "&Outcome:")->setCurrentText("stopped");
    WaitForTotals(totalsShown, 3);
    EXPECT_EQ(Column(window, "Outcome"), std::vector<std::string>{"stopped"});

    Labelled<QComboBox>(window, "&Kind:")->setCurrentText("profile run");
    WaitForTotals(totalsShown, 4);
    EXPECT_EQ(Rows(window), 0);
    EXPECT_EQ(TextOf(window, "status"), "No entries match the filter.");
    EXPECT_EQ(TextOf(window, "totals"), "0 exposures, total exposure time 0:00:00.0, no dose");
    EXPECT_FALSE(Captioned(window, "&Export CSV\u2026")->isEnabled());
}

TEST_F(JournalWindowTest, RowsShowLocalTimesSecondsUnitsAndFaultsInWords) {
    JournalWindow window(fixture.path());
    EXPECT_EQ(Column(window, "Started (local)")[1], "2026-12-17 06:04:05");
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
    auto* from = window.findChildren<QDateEdit*>()[0];
    auto* fromCheck = Captioned<QCheckBox>(window, "&From");
    fromCheck->setChecked(true);
    from->setDate(QDate(2026, 12, 17));
    window.Apply();
    EXPECT_EQ(Column(window, "Started (local)"),
              (std::vector<std::string>{"2026-12-17 09:00:00", "2026-12-17 06:04:05"}));
    fromCheck->setChecked(false);
    Captioned<QCheckBox>(window, "&To")->setChecked(true);
    window.findChildren<QDateEdit*>()[1]->setDate(QDate(2026, 12, 16));
    window.Apply();
    EXPECT_EQ(Rows(window), 7);
}

TEST_F(JournalWindowTest, ExportWritesTheFilteredRowsWhereTheFileDialogSays) {
    ui::ScopedFileDialogRecorder files;
    ui::ScopedMessageBoxRecorder boxes;
    JournalWindow window(fixture.path());
    QSignalSpy exported(&window, &JournalWindow::exportFinished);
    Labelled<QComboBox>(window, "&Kind:")->setCurrentText("step exposure");
    window.Apply();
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
    EXPECT_EQ(Rows(window), 9);
    EXPECT_EQ(TextOf(window, "status"), "");

    const QString notes = fixture.folder() + "/notes.txt";
    QFile text(notes);
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("operator's notes, not a journal\n");
    text.close();
    JournalWindow other(notes);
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
    QPointer<JournalWindow> window = journal::OpenJournalWindow(&panel, fixture.path());
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isModal());
    EXPECT_EQ(journal::OpenJournalWindow(&panel, fixture.path()), window.data())
        << "a second Journal… brings the open window forward";

    auto* search = Labelled<QLineEdit>(*window, "&Search:");
    QTest::keyClicks(search, "gentle");
    QTest::keyClick(search, Qt::Key_Return);
    EXPECT_EQ(Rows(*window), 3);
    EXPECT_TRUE(window->isVisible()) << "Enter in a field does not close the window";

    QTest::keyClick(search, Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.isNull(); }, kWaitMs))
        << "closed, it deletes itself";
}

}  // namespace
}  // namespace haldra::testing
