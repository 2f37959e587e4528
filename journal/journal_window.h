// The Journal window: the exposure journal read back newest first, filtered
// by day, kind, outcome and text, with the totals of what it shows and an
// export to CSV. It only reads, on a connection of its own; totals and
// exports run on threads of their own so that a journal of a million rows
// never holds the window up.
#pragma once

#include <QDialog>
#include <QString>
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
class ReaderThread;

class JournalWindow : public QDialog {
    Q_OBJECT

  public:
    // With a server, the window offers the plant's journal there as well.
    explicit JournalWindow(QString journalPath, std::optional<ServerAddress> server = {},
                           QWidget* parent = nullptr);
    ~JournalWindow() override;

    // The rows the filter controls pick.
    Filter CurrentFilter() const;
    // Reads the rows and their totals for the controls now, without waiting
    // for typing to pause; opens the journal again if it could not be read.
    void Apply();

  signals:
    void totalsShown();
    void exportFinished(bool written);

  private:
    void BuildControls();
    // Reads the file or the server, as the radio buttons say.
    void ChooseSource();
    void ScheduleApply();
    void ShowRows();
    void CountTotals();
    void Export();
    void ExportDone(const QString& path, const QString& error);
    void SetStatus(const QString& text);

    const QString path_;
    const std::optional<ServerAddress> server_;
    JournalSource source_;
    std::unique_ptr<ReadOnlyJournal> reader_;
    EntryTableModel* model_ = nullptr;
    std::unique_ptr<ReaderThread> totalsThread_;
    std::unique_ptr<ReaderThread> exportThread_;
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
    QPushButton* refresh_ = nullptr;
    QPushButton* export_ = nullptr;
    QPushButton* close_ = nullptr;
    QTimer* applyTimer_ = nullptr;
};

// Shows the Journal window over parent without waiting for it, or brings
// the one already open to the front; it deletes itself when closed.
JournalWindow* OpenJournalWindow(QWidget* parent, const QString& journalPath,
                                 const std::optional<ServerAddress>& server = {});

}  // namespace haldra::journal
