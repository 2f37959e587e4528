/*
 * Shows a journal's entries in a non-modal dialog, read from this station's journal or, when a
 * server is given, from that server, with filters, totals, a check of the version chain and CSV
 * export. Each filter change restarts a single-shot timer whose timeout calls Apply, which reads
 * the first page of rows and counts the totals. Every read is handed to one of four JournalReaders
 * as a function that works on the opened journal and returns a Delivery closure, which then
 * updates the widgets. The table model asks for more rows as it scrolls, and ReadMoreRows
 * continues from nextPage_ with the source, filter and plan recorded when the first page was read.
 * Export also uses those recorded values rather than the controls' current state.
 */
#include "journal/journal_window.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

#include <QAbstractTableModel>
#include <QCheckBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include "journal/journal_reader.h"
#include "journal/version_chain.h"
#include "platform/ui/accessibility.h"
#include "platform/ui/file_dialog.h"
#include "platform/ui/message_box.h"

namespace haldra::journal {

namespace {

// Typing in the text field is read once it pauses this long.
constexpr int kApplyPauseMs = 300;
// The rows that set the columns' widths.
constexpr int kRowsMeasured = 40;
// Rows read at a time: a few screenfuls.
constexpr int kPageRows = 200;

// Converts by explicit length, so the view need not end in a null character.
QString Text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// One description serves as the accessible description and as the tool tip, so a screen reader and
// a hover tell the same thing.
void Describe(QWidget* control, const QString& name, const QString& description) {
    control->setAccessibleName(name);
    control->setAccessibleDescription(description);
    control->setToolTip(description);
}

}  // namespace

// The rows read so far, in the window's columns. The table asks for more
// as it scrolls to the end (canFetchMore, fetchMore); the window reads the
// next page on its reader and appends it.
class EntryTableModel : public QAbstractTableModel {
  public:
    // wantMore is called from fetchMore; the window passes ReadMoreRows.
    EntryTableModel(QObject* parent, std::function<void()> wantMore)
        : QAbstractTableModel(parent), wantMore_(std::move(wantMore)) {}

    // The first page, or nothing; more: another page follows.
    void Show(std::vector<Entry> rows, bool more) {
        // A full reset, used for a first page or to empty the table; clearing fetching_ lets the
        // table ask for more again when more is true.
        beginResetModel();
        rows_ = std::move(rows);
        more_ = more;
        fetching_ = false;
        endResetModel();
    }
    void Append(std::vector<Entry> rows, bool more) {
        // An empty page inserts no rows but still sets more_ and clears fetching_, so a failed or
        // final page ends the asking. With 200 rows held and 200 appended, rows 200 to 399 are
        // inserted.
        if (!rows.empty()) {
            const int first = static_cast<int>(rows_.size());
            beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
            rows_.insert(rows_.end(), std::make_move_iterator(rows.begin()),
                         std::make_move_iterator(rows.end()));
            endInsertRows();
        }
        more_ = more;
        fetching_ = false;
    }

    // Whether a row has an operator signed in: only a station's rows do.
    bool AnyOperator() const {
        // Walks every row read so far, which can be many pages.
        return std::any_of(rows_.begin(), rows_.end(),
                           [](const Entry& row) { return !row.station.operatorName.empty(); });
    }

    int rowCount(const QModelIndex& parent = {}) const override {
        // A flat table: no index has children.
        return parent.isValid() ? 0 : static_cast<int>(rows_.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(WindowColumns().size());
    }

    bool canFetchMore(const QModelIndex& parent) const override {
        // Stays false while fetching_ is set, so the table cannot request the same page twice
        // before Show or Append answers.
        return !parent.isValid() && more_ && !fetching_;
    }
    void fetchMore(const QModelIndex& parent) override {
        if (canFetchMore(parent)) {
            fetching_ = true;
            wantMore_();
        }
    }

    QVariant data(const QModelIndex& index, int role) const override {
        // Guards against indexes past the rows or columns held, for example after a reset.
        if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) {
            return {};
        }
        // WindowColumns maps a view column to its index in ListingColumns, which holds each
        // column's caption and whether it is a number.
        const int column = WindowColumns()[static_cast<std::size_t>(index.column())];
        if (role == Qt::DisplayRole) {
            return WindowText(column, rows_[static_cast<std::size_t>(index.row())]);
        }
        if (role == Qt::TextAlignmentRole) {
            const bool number = ListingColumns()[static_cast<std::size_t>(column)].number;
            // Number columns are right-aligned, the rest left-aligned, both centred vertically.
            return static_cast<int>(Qt::AlignVCenter | (number ? Qt::AlignRight : Qt::AlignLeft));
        }
        return {};
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
            section < columnCount()) {
            // The caption comes through the same mapping as the cells; other sections,
            // orientations and roles fall back to the base class.
            const int column = WindowColumns()[static_cast<std::size_t>(section)];
            return QString(ListingColumns()[static_cast<std::size_t>(column)].caption);
        }
        return QAbstractTableModel::headerData(section, orientation, role);
    }

  private:
    const std::function<void()> wantMore_;
    std::vector<Entry> rows_;
    bool more_ = false;
    bool fetching_ = false;
};

// source_ starts at the station's journal. Apply reads the filter from the controls, so
// BuildControls must run before it; Apply and VerifyRecord then start the first reads. Each kind
// of read has its own reader.
JournalWindow::JournalWindow(JournalSource station, std::optional<ServerAddress> server,
                             QWidget* parent, ReadHook hook)
    : QDialog(parent),
      station_(std::move(station)),
      server_(std::move(server)),
      hook_(std::move(hook)),
      source_{station_},
      rowsReader_(std::make_unique<JournalReader>(this)),
      totalsReader_(std::make_unique<JournalReader>(this)),
      exportReader_(std::make_unique<JournalReader>(this)),
      verifyReader_(std::make_unique<JournalReader>(this)) {
    ui::InstallAccessibleInterfaces();
    setWindowTitle("Journal");
    setModal(false);
    BuildControls();
    resize(1100, 620);
    Apply();
    VerifyRecord();
}

// The readers' reads that still run end on their own threads; nothing they
// hand back reaches this window once it is gone.
JournalWindow::~JournalWindow() = default;

void JournalWindow::BuildControls() {
    auto* filters = new QHBoxLayout;
    auto* sources = new QHBoxLayout;
    // The choice is there only when the station passes its rows on.
    if (server_) {
        stationSource_ = new QRadioButton("This &station's journal", this);
        serverSource_ = new QRadioButton("Journal ser&ver " + server_->Describe(), this);
        stationSource_->setChecked(true);
        // remove('&') takes the mnemonic marker out of the accessible name.
        Describe(stationSource_, stationSource_->text().remove('&'),
                 station_.service ? "Shows the journal the station's journal service keeps "
                                    "for every operator of this PC"
                                  : "Shows the journal this station keeps in its own file");
        Describe(serverSource_, serverSource_->text().remove('&'),
                 "Shows the plant's journal on the server: the rows of every station that "
                 "passes them on");
        // Both buttons share this parent and so are exclusive: checking either one toggles
        // serverSource_, so one connection catches both choices.
        connect(serverSource_, &QRadioButton::toggled, this, &JournalWindow::ChooseSource);
        sources->addWidget(new QLabel("Read:", this));
        sources->addWidget(stationSource_);
        sources->addWidget(serverSource_);
        sources->addStretch(1);
    }

    // From defaults to thirty days back and To to today; both stay disabled until their box is
    // checked.
    const QDate today = QDate::currentDate();
    fromCheck_ = new QCheckBox("&From", this);
    fromDate_ = new QDateEdit(today.addDays(-30), this);
    toCheck_ = new QCheckBox("&To", this);
    toDate_ = new QDateEdit(today, this);
    const struct {
        QCheckBox* check;
        QDateEdit* date;
        const char* checkDescription;
        const char* dateName;
        const char* dateDescription;
    } days[] = {
        {fromCheck_, fromDate_, "Shows only entries started on or after the day beside it",
         "From day", "The first day shown, from its local midnight"},
        {toCheck_, toDate_, "Shows only entries started on or before the day beside it", "To day",
         "The last day shown, included whole, to its local midnight"},
    };
    for (const auto& day : days) {
        day.date->setCalendarPopup(true);
        day.date->setDisplayFormat("yyyy-MM-dd");
        day.date->setEnabled(false);
        // The whole day with room for the calendar's arrow, whatever the style.
        day.date->setMinimumWidth(day.date->fontMetrics().horizontalAdvance("8888-88-88") +
                                  3 * day.date->fontMetrics().height());
        Describe(day.check, day.check->text().remove('&'), day.checkDescription);
        Describe(day.date, day.dateName, day.dateDescription);
        connect(day.check, &QCheckBox::toggled, day.date, &QWidget::setEnabled);
        // Checking a box or changing a day only restarts the apply timer, so several quick changes
        // lead to one read.
        connect(day.check, &QCheckBox::toggled, this, &JournalWindow::ScheduleApply);
        connect(day.date, &QDateEdit::dateChanged, this, &JournalWindow::ScheduleApply);
        filters->addWidget(day.check);
        filters->addWidget(day.date);
        filters->addSpacing(8);
    }

    kind_ = new ui::DropDownCombo(this);
    // Item 0 carries no data; CurrentFilter treats only indexes above 0 as a chosen kind or
    // outcome.
    kind_->addItem("All kinds");
    for (const Kind kind : kAllKinds) {
        kind_->addItem(Text(KindName(kind)), static_cast<int>(kind));
    }
    outcome_ = new ui::DropDownCombo(this);
    outcome_->addItem("All outcomes");
    for (const Outcome outcome : kAllOutcomes) {
        // Outcome::None is not offered as a choice.
        if (outcome != Outcome::None) {
            outcome_->addItem(Text(OutcomeName(outcome)), static_cast<int>(outcome));
        }
    }
    text_ = new QLineEdit(this);
    text_->setClearButtonEnabled(true);
    text_->setMinimumWidth(160);
    const struct {
        const char* caption;
        QWidget* control;
        const char* description;
    } labelled[] = {
        {"&Kind:", kind_, "Shows only entries of this kind"},
        {"&Outcome:", outcome_, "Shows only exposures and runs that ended this way"},
        {"&Search:", text_,
         "Shows only entries whose file name, profile or detail holds this text; a text "
         "of one or two characters is looked for in every entry, which takes longer"},
    };
    for (const auto& each : labelled) {
        auto* label = new QLabel(each.caption, this);
        label->setBuddy(each.control);
        Describe(each.control, label->text().remove('&').remove(':'), each.description);
        filters->addWidget(label);
        // Only the search field stretches, taking the spare width.
        filters->addWidget(each.control, each.control == text_ ? 1 : 0);
    }
    connect(kind_, &QComboBox::currentIndexChanged, this, &JournalWindow::ScheduleApply);
    connect(outcome_, &QComboBox::currentIndexChanged, this, &JournalWindow::ScheduleApply);
    connect(text_, &QLineEdit::textChanged, this, &JournalWindow::ScheduleApply);

    // The model calls ReadMoreRows when the table reaches the end of the rows held.
    model_ = new EntryTableModel(this, [this] { ReadMoreRows(); });
    table_ = new QTableView(this);
    table_->setModel(model_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setAlternatingRowColors(true);
    table_->setWordWrap(false);
    table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 6);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    // Widths from a page of rows, not from every row fetched.
    table_->horizontalHeader()->setResizeContentsPrecision(kRowsMeasured);
    table_->verticalHeader()->setResizeContentsPrecision(kRowsMeasured);
    auto* tableLabel = new QLabel("E&ntries, newest first:", this);
    tableLabel->setBuddy(table_);
    Describe(table_, "Entries, newest first",
             "The journal's entries that the filter picks; times are this computer's local "
             "time with their offset from UTC");

    status_ = new QLabel(this);
    status_->setObjectName("status");
    status_->setWordWrap(true);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Hidden until SetStatus gives it text.
    status_->hide();
    totals_ = new QLabel(this);
    totals_->setObjectName("totals");
    totals_->setAccessibleDescription("The exposures among the entries shown, their time and dose");
    verified_ = new QLabel(this);
    verified_->setObjectName("verified");
    verified_->setWordWrap(true);
    verified_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    verified_->setAccessibleDescription(
        "Whether every version of the journal's entries is as it was written");

    refresh_ = new QPushButton("&Refresh", this);
    Describe(refresh_, "Refresh",
             "Reads the journal again with the filters as set, for entries made since; Enter "
             "in a field does the same");
    export_ = new QPushButton("&Export CSV\u2026", this);
    Describe(export_, "Export CSV\u2026", "Writes the entries shown to a CSV file, newest first");
    close_ = new QPushButton("&Close", this);
    Describe(close_, "Close", "Closes the Journal window");
    // Enter applies the filters at once rather than after the pause; only
    // Escape or Close close the window.
    refresh_->setDefault(true);
    connect(refresh_, &QPushButton::clicked, this, &JournalWindow::Apply);
    // The record is walked again when asked for, not at every filter.
    connect(refresh_, &QPushButton::clicked, this, &JournalWindow::VerifyRecord);
    connect(export_, &QPushButton::clicked, this, &JournalWindow::Export);
    connect(close_, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(refresh_);
    buttons->addStretch(1);
    buttons->addWidget(export_);
    buttons->addWidget(close_);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(sources);
    layout->addLayout(filters);
    layout->addWidget(tableLabel);
    layout->addWidget(table_, 1);
    layout->addWidget(status_);
    layout->addWidget(totals_);
    layout->addWidget(verified_);
    layout->addLayout(buttons);

    // Null entries, the missing radio buttons, are skipped: previous keeps the last control made,
    // so without a server the chain starts at fromCheck_.
    QWidget* order[] = {stationSource_, serverSource_, fromCheck_, fromDate_, toCheck_,
                        toDate_,        kind_,         outcome_,   text_,     table_,
                        refresh_,       export_,       close_};
    QWidget* previous = nullptr;
    for (QWidget* control : order) {
        if (previous && control) {
            setTabOrder(previous, control);
        }
        previous = control ? control : previous;
    }

    applyTimer_ = new QTimer(this);
    // Single-shot and restarted on every change, so Apply runs once, 300 ms after the last change.
    applyTimer_->setSingleShot(true);
    applyTimer_->setInterval(kApplyPauseMs);
    connect(applyTimer_, &QTimer::timeout, this, &JournalWindow::Apply);
}

Filter JournalWindow::CurrentFilter() const {
    Filter filter;
    // Whole local days, as the table shows its times and as haldra-cli
    // takes them.
    SetDays(filter, fromCheck_->isChecked() ? std::optional(fromDate_->date()) : std::nullopt,
            toCheck_->isChecked() ? std::optional(toDate_->date()) : std::nullopt);
    // Index 0 means all kinds and leaves filter.kind unset; the same holds for outcome below.
    if (kind_->currentIndex() > 0) {
        filter.kind = static_cast<Kind>(kind_->currentData().toInt());
    }
    if (outcome_->currentIndex() > 0) {
        filter.outcome = static_cast<Outcome>(outcome_->currentData().toInt());
    }
    filter.text = text_->text();
    return filter;
}

void JournalWindow::ScheduleApply() {
    // start on a running timer restarts the pause from zero.
    applyTimer_->start();
}

void JournalWindow::Apply() {
    // Stopping a pending timeout keeps Refresh or Enter from being followed by a second, identical
    // read.
    applyTimer_->stop();
    ReadRows();
    CountTotals();
}

void JournalWindow::SetStatus(const QString& text) {
    status_->setText(text);
    status_->setVisible(!text.isEmpty());
}

void JournalWindow::EnableExport() {
    // The refusal callback, when set, is asked each time; a non-empty answer disables export and
    // becomes its tool tip.
    const QString refusal = exportRefusal_ ? QString::fromStdString(exportRefusal_()) : QString();
    // Export needs rows shown, no export running and no refusal; the method is called again after
    // each of these changes.
    export_->setEnabled(model_->rowCount() > 0 && !exporting_ && refusal.isEmpty());
    Describe(export_, "Export CSV\u2026",
             refusal.isEmpty() ? QString("Writes the entries shown to a CSV file, newest first")
                               : refusal);
}

void JournalWindow::FollowExportAccess(std::function<std::string()> refusal) {
    // Stores the callback and updates the button at once.
    exportRefusal_ = std::move(refusal);
    EnableExport();
}

void JournalWindow::ChooseSource() {
    JournalSource chosen = station_;
    if (serverSource_->isChecked()) {
        // The server's source has an empty first member and the server's address.
        chosen = JournalSource{{}, server_};
    }
    // Reads only when the chosen source differs from the one in use.
    if (chosen == source_) {
        return;
    }
    source_ = chosen;
    Apply();
    VerifyRecord();
}

void JournalWindow::ReadRows() {
    // Records what the first page is read with; ReadMoreRows, ShowRows and Export use these
    // records, not the controls.
    shownFilter_ = CurrentFilter();
    shownSource_ = source_;
    nextPage_.reset();
    // Emptying the table with more false makes canFetchMore false, and the cleared nextPage_ makes
    // ReadMoreRows do nothing until the first page arrives.
    model_->Show({}, false);
    SetStatus("Reading the journal\u2026");
    EnableExport();
    // A file is opened anew each time: one made or replaced at its path
    // since is read. A server's connection is kept.
    const bool reopen = !source_.server.has_value();
    rowsReader_->Run(
        source_,
        [this, filter = shownFilter_, hook = hook_](
            ReadOnlyJournal& journal,
            const JournalReader::Superseded& superseded) -> JournalReader::Delivery {
            if (hook) {
                hook(journal, JournalRead::Rows);
            }
            // An unopened journal delivers a message telling whether it is missing or why it
            // failed.
            if (!journal.database().isOpen()) {
                return [this, missing = journal.missing(), error = journal.error()] {
                    ShowUnreadable(missing, error);
                };
            }
            // superseded() is asked before and after planning; when it reports true, an empty
            // Delivery is returned and the widgets are left as they are.
            if (superseded()) {
                return {};
            }
            const Plan plan = PlanFor(journal.database(), filter);
            if (superseded()) {
                return {};
            }
            QString error;
            std::optional<Page> page = ReadPage(journal.database(), filter, Order::NewestFirst, {},
                                                kPageRows, plan, error);
            // A non-blank search on a journal without a text index is noted as slow.
            const bool slowSearch = !journal.textIndexed() && !filter.text.trimmed().isEmpty();
            return [this, page = std::move(page), error, plan, slowSearch] {
                // The plan is kept for ReadMoreRows, so later pages are read with it.
                shownPlan_ = plan;
                ShowRows(page, error, false);
                if (page && slowSearch) {
                    const QString note =
                        "This journal has no text index: a search looks at every entry.";
                    // The note follows any status already set, for example "No entries match the
                    // filter." followed by the note.
                    SetStatus(status_->text().isEmpty() ? note : status_->text() + ' ' + note);
                }
                emit rowsShown();
            };
        },
        reopen);
}

void JournalWindow::ReadMoreRows() {
    // Nothing is asked when no further page is known.
    if (!nextPage_) {
        return;
    }
    rowsReader_->Run(
        shownSource_,
        [this, filter = shownFilter_, plan = shownPlan_, after = *nextPage_, hook = hook_](
            ReadOnlyJournal& journal, const JournalReader::Superseded&) -> JournalReader::Delivery {
            if (hook) {
                hook(journal, JournalRead::MoreRows);
            }
            // Starting from the journal's own error means an unopened journal leaves page empty
            // and ShowRows reports that error.
            QString error = journal.error();
            std::optional<Page> page;
            if (journal.database().isOpen()) {
                page = ReadPage(journal.database(), filter, Order::NewestFirst, after, kPageRows,
                                plan, error);
            }
            return [this, page = std::move(page), error] { ShowRows(page, error, true); };
        });
}

void JournalWindow::ShowUnreadable(bool missing, const QString& error) {
    const QString where = shownSource_.Describe();
    model_->Show({}, false);
    // missing tells "not made yet" apart from a journal that cannot be read.
    SetStatus(missing ? QString("There is no journal at %1 yet: the panel makes it when it "
                                "records its first entry.")
                            .arg(where)
                      : QString("The journal %1 cannot be read: %2.").arg(where, error));
    EnableExport();
    emit rowsShown();
}

void JournalWindow::ShowRows(std::optional<Page> page, const QString& error, bool more) {
    // A failed page empties the table on a first read; on a further page the rows shown stay and
    // more is cleared, so the table stops asking.
    if (!page) {
        nextPage_.reset();
        if (!more) {
            model_->Show({}, false);
        } else {
            model_->Append({}, false);
        }
        SetStatus(
            QString("The journal %1 cannot be read: %2.").arg(shownSource_.Describe(), error));
        EnableExport();
        return;
    }
    // A cursor to a next page means more rows remain to fetch.
    nextPage_ = page->next;
    if (more) {
        model_->Append(std::move(page->rows), nextPage_.has_value());
        ShowOperatorColumn();
        return;
    }
    model_->Show(std::move(page->rows), nextPage_.has_value());
    ShowOperatorColumn();
    const bool none = model_->rowCount() == 0;
    // No rows under the default filter means an empty journal; under any other filter, that
    // nothing matched.
    SetStatus(!none                      ? QString()
              : shownFilter_ == Filter{} ? QString("The journal has no entries yet.")
                                         : QString("No entries match the filter."));
    EnableExport();
    // Columns are sized once, at the first page with rows, so later reads do not change the
    // widths.
    if (!none && !columnsSized_) {
        table_->resizeColumnsToContents();
        columnsSized_ = true;
    }
}

// Hides the operator column unless some row held names an operator; it runs after each page,
// because a later page may bring the first one.
void JournalWindow::ShowOperatorColumn() {
    // A personal PC's journal names nobody signed in: its window stays as
    // it always was.
    const auto& shown = WindowColumns();
    for (std::size_t section = 0; section < shown.size(); ++section) {
        if (std::string_view(ListingColumns()[static_cast<std::size_t>(shown[section])].name) ==
            "operator") {
            table_->setColumnHidden(static_cast<int>(section), !model_->AnyOperator());
        }
    }
}

// Uses the current controls and source_, which Apply records at the same time as ReadRows does.
void JournalWindow::CountTotals() {
    totals_->setText("Counting the totals\u2026");
    totalsReader_->Run(
        source_,
        [this, filter = CurrentFilter(), hook = hook_](
            ReadOnlyJournal& journal, const JournalReader::Superseded&) -> JournalReader::Delivery {
            if (hook) {
                hook(journal, JournalRead::Totals);
            }
            // The totals line is left empty: the rows' status explains the failure.
            if (!journal.database().isOpen()) {
                // The rows' line says why.
                return [this] {
                    totals_->clear();
                    emit totalsShown();
                };
            }
            QString error;
            const Totals totals = ReadTotals(journal.database(), filter, &error);
            return [this, totals, error] {
                totals_->setText(error.isEmpty() ? TotalsText(totals)
                                                 : "The totals cannot be counted: " + error + ".");
                emit totalsShown();
            };
        },
        !source_.server.has_value());
}

// Walks the chain of versions, with VerifyServer for a server and VerifyFile for a file, and
// reports one of three results: cannot be verified, verified with the number of versions, or
// altered.
void JournalWindow::VerifyRecord() {
    verified_->setText("Verifying the journal\u2026");
    verifyReader_->Run(
        source_,
        [this, hook = hook_](ReadOnlyJournal& journal,
                             const JournalReader::Superseded&) -> JournalReader::Delivery {
            if (hook) {
                hook(journal, JournalRead::Verify);
            }
            if (!journal.database().isOpen()) {
                // The rows' line says why.
                return [this] {
                    verified_->clear();
                    emit verifiedShown();
                };
            }
            const ChainCheck check = journal.source().server ? VerifyServer(journal.database())
                                                             : VerifyFile(journal.database());
            QString text;
            if (check.unreadable) {
                text = "The journal cannot be verified: " + check.problem + ".";
            } else if (check.fits) {
                text = QString("Journal verified (%1 versions).").arg(check.versions);
            } else {
                text = "The journal was altered: " + check.Text() + ".";
            }
            return [this, text] {
                verified_->setText(text);
                emit verifiedShown();
            };
        },
        !source_.server.has_value());
}

void JournalWindow::Export() {
    // The refusal is asked again, as access may have changed since the button was enabled.
    if (exportRefusal_ && !exportRefusal_().empty()) {
        return;
    }
    // The suggested name is journal-YYYY-MM-DD.csv in the home folder; encodeName and decodeName
    // convert between QString and the file system's bytes.
    const std::string suggested =
        QFile::encodeName(
            QDir::home().filePath("journal-" + QDate::currentDate().toString(Qt::ISODate) + ".csv"))
            .toStdString();
    const std::optional<std::string> chosen =
        ui::GetSaveFileName(this, "Export CSV", "CSV files (*.csv)", "csv", suggested);
    if (!chosen) {
        return;
    }
    const QString path = QFile::decodeName(QByteArray::fromStdString(*chosen));
    // exporting_ disables the button until ExportDone.
    exporting_ = true;
    EnableExport();
    SetStatus(QString("Exporting to %1\u2026").arg(path));
    // The rows shown, whatever the controls say since.
    exportReader_->Run(
        shownSource_,
        [this, filter = shownFilter_, path, hook = hook_](
            ReadOnlyJournal& journal, const JournalReader::Superseded&) -> JournalReader::Delivery {
            if (hook) {
                hook(journal, JournalRead::Export);
            }
            QString error = journal.error();
            if (journal.database().isOpen()) {
                ExportToFile(journal.database(), filter, Order::NewestFirst,
                             ExportFormat::CsvForSpreadsheets, path, error);
            }
            return [this, path, error] { ExportDone(path, error); };
        },
        true);
}

void JournalWindow::ExportDone(const QString& path, const QString& error) {
    // Re-enables export and then reports: a status line on success; on failure a cleared status
    // and a message box. exportFinished carries which.
    exporting_ = false;
    EnableExport();
    if (error.isEmpty()) {
        SetStatus(QString("Exported to %1.").arg(path));
        emit exportFinished(true);
        return;
    }
    SetStatus(QString());
    ui::ShowMessageBox(
        this,
        QString("The journal could not be exported to %1: %2.").arg(path, error).toStdString(),
        "Journal", ui::Icon::Error, ui::Buttons::Ok);
    emit exportFinished(false);
}

// Brings forward a visible Journal window that is a direct child of parent, or else makes a new
// one. Hidden windows are skipped, since a closed window lingers until deletion. Without a parent,
// a new window is always made.
JournalWindow* OpenJournalWindow(QWidget* parent, const JournalSource& station,
                                 const std::optional<ServerAddress>& server) {
    // A closed window is on its way out until it is deleted.
    const QList<JournalWindow*> open =
        parent ? parent->findChildren<JournalWindow*>(QString(), Qt::FindDirectChildrenOnly)
               : QList<JournalWindow*>();
    for (JournalWindow* window : open) {
        if (window->isVisible()) {
            window->raise();
            window->activateWindow();
            return window;
        }
    }
    auto* window = new JournalWindow(station, server, parent);
    // The window deletes itself once closed.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    return window;
}

}  // namespace haldra::journal
