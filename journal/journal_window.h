// The Journal window: the exposure journal read back newest first, filtered
// by day, kind, outcome and text, with the totals of what it shows and an
// export to CSV. It never reads on its own thread, which is the whole
// program's: its rows, a page at a time, its totals and its exports are
// each read by a JournalReader, on a connection of its own, and shown when
// they come. A newer filter supersedes the reads of the older one.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "journal/journal_query.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTableView;
class QTimer;

namespace haldra::journal {

class EntryTableModel;
class JournalReader;

// What the window reads a journal for.
enum class JournalRead { Rows, MoreRows, Totals, Export, Verify };
// Runs on a reader's thread before each of the window's reads, with the
// reader's journal: tests hold a read there, or run a slow statement on
// its connection, to see what the window does meanwhile.
using ReadHook = std::function<void(ReadOnlyJournal& journal, JournalRead read)>;

class JournalWindow : public QDialog {
    Q_OBJECT

  public:
    // station: this station's journal, its file or its journal service.
    // With a server, the window offers the plant's journal there as well.
    explicit JournalWindow(JournalSource station, std::optional<ServerAddress> server = {},
                           QWidget* parent = nullptr, ReadHook hook = {});
    explicit JournalWindow(QString journalPath, std::optional<ServerAddress> server = {},
                           QWidget* parent = nullptr, ReadHook hook = {})
        : JournalWindow(JournalSource{std::move(journalPath), {}}, std::move(server), parent,
                        std::move(hook)) {}
    ~JournalWindow() override;

    // The rows the filter controls pick.
    Filter CurrentFilter() const;
    // At a station: why the signed-in operator may not export the journal,
    // empty when they may; asked each time the button could change. Call
    // again when who is signed in changed.
    void FollowExportAccess(std::function<std::string()> refusal);

    // Reads the rows and their totals for the controls now, without waiting
    // for typing to pause; opens the journal again, so that a journal made
    // or replaced since is read.
    void Apply();

  signals:
    // The first page of the rows of the last Apply is shown (or why none).
    void rowsShown();
    void totalsShown();
    // The line saying whether the record verifies is shown.
    void verifiedShown();
    void exportFinished(bool written);

  private:
    void BuildControls();
    // Reads the file or the server, as the radio buttons say.
    void ChooseSource();
    void ScheduleApply();
    void ReadRows();
    void ReadMoreRows();
    void ShowRows(std::optional<Page> page, const QString& error, bool more);
    void ShowUnreadable(bool missing, const QString& error);
    // The Operator column, only when a row shown names one.
    void ShowOperatorColumn();
    void CountTotals();
    // Walks the record's chain (version_chain.h) of the source shown.
    void VerifyRecord();
    void Export();
    void ExportDone(const QString& path, const QString& error);
    void SetStatus(const QString& text);
    void EnableExport();

    const JournalSource station_;
    const std::optional<ServerAddress> server_;
    const ReadHook hook_;
    JournalSource source_;
    EntryTableModel* model_ = nullptr;
    std::unique_ptr<JournalReader> rowsReader_;
    std::unique_ptr<JournalReader> totalsReader_;
    std::unique_ptr<JournalReader> exportReader_;
    std::unique_ptr<JournalReader> verifyReader_;
    // What the rows shown were read with, for the pages that follow and
    // the export; where the next page begins.
    Filter shownFilter_;
    JournalSource shownSource_;
    Plan shownPlan_;
    std::optional<PageKey> nextPage_;
    bool exporting_ = false;
    std::function<std::string()> exportRefusal_;
    bool columnsSized_ = false;

    QRadioButton* stationSource_ = nullptr;  // only with a server
    QRadioButton* serverSource_ = nullptr;
    QCheckBox* fromCheck_ = nullptr;
    QDateEdit* fromDate_ = nullptr;
    QCheckBox* toCheck_ = nullptr;
    QDateEdit* toDate_ = nullptr;
    QComboBox* kind_ = nullptr;
    QComboBox* outcome_ = nullptr;
    QLineEdit* text_ = nullptr;
    QTableView* table_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* totals_ = nullptr;
    QLabel* verified_ = nullptr;
    QPushButton* refresh_ = nullptr;
    QPushButton* export_ = nullptr;
    QPushButton* close_ = nullptr;
    QTimer* applyTimer_ = nullptr;
};

// Shows the Journal window over parent without waiting for it, or brings
// the one already open to the front; it deletes itself when closed.
JournalWindow* OpenJournalWindow(QWidget* parent, const JournalSource& station,
                                 const std::optional<ServerAddress>& server = {});

}  // namespace haldra::journal
