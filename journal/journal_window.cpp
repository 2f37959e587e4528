#include "journal/journal_window.h"

#include <functional>
#include <iterator>
#include <optional>
#include <thread>
#include <unordered_map>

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
#include <QSqlError>
#include <QSqlQueryModel>
#include <QSqlRecord>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include "journal/entry_sql.h"
#include "platform/ui/accessibility.h"
#include "platform/ui/file_dialog.h"
#include "platform/ui/message_box.h"

namespace haldra::journal {

namespace {

// Typing in the text field is read once it pauses this long.
constexpr int kApplyPauseMs = 300;
// The rows that set the columns' widths.
constexpr int kRowsMeasured = 40;

QString Text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void Describe(QWidget* control, const QString& name, const QString& description) {
    control->setAccessibleName(name);
    control->setAccessibleDescription(description);
    control->setToolTip(description);
}

}  // namespace

// The rows of the query in the window's columns. The model fetches rows a
// block at a time as the table scrolls to them; a row's cells are drawn
// and measured from one reading of it, kept while it is likely in view.
class EntryTableModel : public QSqlQueryModel {
  public:
    using QSqlQueryModel::QSqlQueryModel;

    // Lets go of the connection altogether: even a cleared model keeps a
    // query of its driver, which must not outlive the connection.
    void Forget() {
        clear();
        setQuery(QSqlQuery());
    }

    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(WindowColumns().size());
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.column() >= columnCount()) {
            return {};
        }
        const int column = WindowColumns()[static_cast<std::size_t>(index.column())];
        if (role == Qt::DisplayRole) {
            return WindowText(column, Row(index.row()));
        }
        if (role == Qt::TextAlignmentRole) {
            const bool number = ListingColumns()[static_cast<std::size_t>(column)].number;
            return static_cast<int>(Qt::AlignVCenter | (number ? Qt::AlignRight : Qt::AlignLeft));
        }
        return {};
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
            section < columnCount()) {
            const int column = WindowColumns()[static_cast<std::size_t>(section)];
            return QString(ListingColumns()[static_cast<std::size_t>(column)].caption);
        }
        return QSqlQueryModel::headerData(section, orientation, role);
    }

  protected:
    void queryChange() override { rows_.clear(); }

  private:
    // A screenful or two; more are read again when they come back in view.
    static constexpr std::size_t kRowsKept = 256;

    // record(row) would read the row through data(), in the window's
    // columns; the query's own columns are wanted.
    const Entry& Row(int row) const {
        if (const auto kept = rows_.find(row); kept != rows_.end()) {
            return kept->second;
        }
        if (rows_.size() >= kRowsKept) {
            rows_.clear();
        }
        QSqlRecord values = record();
        for (int i = 0; i < values.count(); ++i) {
            values.setValue(i, QSqlQueryModel::data(createIndex(row, i), Qt::DisplayRole));
        }
        return rows_.emplace(row, EntryFromRecord(values)).first->second;
    }

    mutable std::unordered_map<int, Entry> rows_;
};

// Reads of the journal on a thread of their own, one at a time, each on a
// connection of its own (a connection belongs to the thread that made it).
// A read asked for while one runs waits, replacing any read already
// waiting; what a read hands back runs on the owner's thread, unless a
// newer read waits and makes it stale.
class ReaderThread {
  public:
    using Delivery = std::function<void()>;
    using Read = std::function<Delivery(ReadOnlyJournal&)>;

    explicit ReaderThread(QObject* owner) : owner_(owner) {}
    // Waits for the running read: the owner lives on until then.
    ~ReaderThread() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    ReaderThread(const ReaderThread&) = delete;
    ReaderThread& operator=(const ReaderThread&) = delete;

    void Run(JournalSource source, Read read) {
        if (thread_.joinable()) {
            waiting_ = {std::move(source), std::move(read)};
        } else {
            Start(std::move(source), std::move(read));
        }
    }
    bool busy() const { return thread_.joinable(); }

  private:
    void Start(JournalSource source, Read read) {
        thread_ = std::thread([this, source = std::move(source), read = std::move(read)] {
            Delivery delivery;
            {
                ReadOnlyJournal reader(source);
                delivery = read(reader);
            }
            QMetaObject::invokeMethod(
                owner_, [this, delivery] { Finished(delivery); }, Qt::QueuedConnection);
        });
    }

    void Finished(const Delivery& delivery) {
        thread_.join();
        if (waiting_) {
            auto [source, read] = std::move(*waiting_);
            waiting_.reset();
            Start(std::move(source), std::move(read));
            return;
        }
        delivery();
    }

    QObject* owner_;
    std::thread thread_;
    std::optional<std::pair<JournalSource, Read>> waiting_;
};

JournalWindow::JournalWindow(QString journalPath, std::optional<ServerAddress> server,
                             QWidget* parent)
    : QDialog(parent),
      path_(std::move(journalPath)),
      server_(std::move(server)),
      source_{path_, {}},
      reader_(std::make_unique<ReadOnlyJournal>(source_)),
      totalsThread_(std::make_unique<ReaderThread>(this)),
      exportThread_(std::make_unique<ReaderThread>(this)) {
    ui::InstallAccessibleInterfaces();
    setWindowTitle("Journal");
    setModal(false);
    BuildControls();
    resize(1100, 620);
    Apply();
}

JournalWindow::~JournalWindow() {
    // The threads post to this window: they end while it still stands.
    totalsThread_.reset();
    exportThread_.reset();
    model_->clear();
}

void JournalWindow::BuildControls() {
    auto* filters = new QHBoxLayout;
    auto* sources = new QHBoxLayout;
    // The choice is there only when the station passes its rows on.
    if (server_) {
        stationSource_ = new QRadioButton("This &station's journal", this);
        serverSource_ = new QRadioButton("Journal ser&ver " + server_->Describe(), this);
        stationSource_->setChecked(true);
        Describe(stationSource_, stationSource_->text().remove('&'),
                 "Shows the journal this station keeps in its own file");
        Describe(serverSource_, serverSource_->text().remove('&'),
                 "Shows the plant's journal on the server: the rows of every station that "
                 "passes them on");
        connect(serverSource_, &QRadioButton::toggled, this, &JournalWindow::ChooseSource);
        sources->addWidget(new QLabel("Read:", this));
        sources->addWidget(stationSource_);
        sources->addWidget(serverSource_);
        sources->addStretch(1);
    }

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
         "From day", "The first day shown, in local time"},
        {toCheck_, toDate_, "Shows only entries started on or before the day beside it", "To day",
         "The last day shown, in local time"},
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
        connect(day.check, &QCheckBox::toggled, this, &JournalWindow::ScheduleApply);
        connect(day.date, &QDateEdit::dateChanged, this, &JournalWindow::ScheduleApply);
        filters->addWidget(day.check);
        filters->addWidget(day.date);
        filters->addSpacing(8);
    }

    kind_ = new ui::DropDownCombo(this);
    kind_->addItem("All kinds");
    for (const Kind kind : kAllKinds) {
        kind_->addItem(Text(KindName(kind)), static_cast<int>(kind));
    }
    outcome_ = new ui::DropDownCombo(this);
    outcome_->addItem("All outcomes");
    for (const Outcome outcome : kAllOutcomes) {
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
         "Shows only entries whose file name, profile or detail holds this text"},
    };
    for (const auto& each : labelled) {
        auto* label = new QLabel(each.caption, this);
        label->setBuddy(each.control);
        Describe(each.control, label->text().remove('&').remove(':'), each.description);
        filters->addWidget(label);
        filters->addWidget(each.control, each.control == text_ ? 1 : 0);
    }
    connect(kind_, &QComboBox::currentIndexChanged, this, &JournalWindow::ScheduleApply);
    connect(outcome_, &QComboBox::currentIndexChanged, this, &JournalWindow::ScheduleApply);
    connect(text_, &QLineEdit::textChanged, this, &JournalWindow::ScheduleApply);

    model_ = new EntryTableModel(this);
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
             "The journal's entries that the filter picks; times are local");

    status_ = new QLabel(this);
    status_->setObjectName("status");
    status_->setWordWrap(true);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    status_->hide();
    totals_ = new QLabel(this);
    totals_->setObjectName("totals");
    totals_->setAccessibleDescription("The exposures among the entries shown, their time and dose");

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
    layout->addLayout(buttons);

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
    applyTimer_->setSingleShot(true);
    applyTimer_->setInterval(kApplyPauseMs);
    connect(applyTimer_, &QTimer::timeout, this, &JournalWindow::Apply);
}

Filter JournalWindow::CurrentFilter() const {
    Filter filter;
    // Whole local days, as the table shows its times.
    if (fromCheck_->isChecked()) {
        filter.fromUtcMs = QDateTime(fromDate_->date(), QTime(0, 0)).toMSecsSinceEpoch();
    }
    if (toCheck_->isChecked()) {
        filter.untilUtcMs = QDateTime(toDate_->date().addDays(1), QTime(0, 0)).toMSecsSinceEpoch();
    }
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
    applyTimer_->start();
}

void JournalWindow::Apply() {
    applyTimer_->stop();
    ShowRows();
    CountTotals();
}

void JournalWindow::SetStatus(const QString& text) {
    status_->setText(text);
    status_->setVisible(!text.isEmpty());
}

void JournalWindow::ChooseSource() {
    const JournalSource chosen{path_, serverSource_->isChecked() ? server_ : std::nullopt};
    if (chosen == source_) {
        return;
    }
    source_ = chosen;
    model_->Forget();
    reader_ = std::make_unique<ReadOnlyJournal>(source_);
    Apply();
}

void JournalWindow::ShowRows() {
    model_->clear();
    QSqlDatabase& db = reader_->database();
    const QString where = source_.Describe();
    if (!db.isOpen() && !reader_->Open()) {
        SetStatus(reader_->missing()
                      ? QString("There is no journal at %1 yet: the panel makes it when it "
                                "records its first entry.")
                            .arg(where)
                      : QString("The journal %1 cannot be read: %2.").arg(where, reader_->error()));
        export_->setEnabled(false);
        return;
    }
    QSqlQuery query(reader_->database());
    const Filter filter = CurrentFilter();
    if (!Exec(query, SelectOf(filter, Order::NewestFirst, DialectOf(db)))) {
        SetStatus(
            QString("The journal %1 cannot be read: %2.").arg(where, query.lastError().text()));
        export_->setEnabled(false);
        return;
    }
    model_->setQuery(std::move(query));
    const bool none = model_->rowCount() == 0;
    SetStatus(!none                ? QString()
              : filter == Filter{} ? QString("The journal has no entries yet.")
                                   : QString("No entries match the filter."));
    export_->setEnabled(!none && !exportThread_->busy());
    if (!none && !columnsSized_) {
        table_->resizeColumnsToContents();
        columnsSized_ = true;
    }
}

void JournalWindow::CountTotals() {
    if (!reader_->database().isOpen()) {
        totals_->clear();
        emit totalsShown();
        return;
    }
    totals_->setText("Counting the totals\u2026");
    const Filter filter = CurrentFilter();
    totalsThread_->Run(source_, [this, filter](ReadOnlyJournal& reader) -> ReaderThread::Delivery {
        QString error;
        Totals totals;
        if (!reader.Open()) {
            error = reader.error();
        } else {
            totals = ReadTotals(reader.database(), filter, &error);
        }
        return [this, totals, error] {
            totals_->setText(error.isEmpty() ? TotalsText(totals)
                                             : "The totals cannot be counted: " + error + ".");
            emit totalsShown();
        };
    });
}

void JournalWindow::Export() {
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
    export_->setEnabled(false);
    SetStatus(QString("Exporting to %1\u2026").arg(path));
    const Filter filter = CurrentFilter();
    exportThread_->Run(source_,
                       [this, filter, path](ReadOnlyJournal& reader) -> ReaderThread::Delivery {
                           QString error;
                           if (!reader.Open()) {
                               error = reader.error();
                           } else {
                               ExportToFile(reader.database(), filter, Order::NewestFirst,
                                            ExportFormat::CsvForSpreadsheets, path, error);
                           }
                           return [this, path, error] { ExportDone(path, error); };
                       });
}

void JournalWindow::ExportDone(const QString& path, const QString& error) {
    export_->setEnabled(model_->rowCount() > 0);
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

JournalWindow* OpenJournalWindow(QWidget* parent, const QString& journalPath,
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
    auto* window = new JournalWindow(journalPath, server, parent);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    return window;
}

}  // namespace haldra::journal
