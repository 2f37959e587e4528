// The listing as files hold it: CSV as RFC 4180 reads it back, JSON Lines
// as a JSON parser reads it, and a file that appears whole or not at all.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <map>

#include "journal/journal_query.h"
#include "journal_fixture.h"

namespace haldra::testing {
namespace {

using journal::ExportFormat;
using journal::Filter;
using journal::Order;

// Each test gets a fresh fixture journal and a reader open on it; SetUp asserts the open, so no
// test body runs against a reader that failed to open.
class ExportTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(reader.Open()) << reader.error().toStdString(); }

    // Writes the export into an in-memory buffer and returns its bytes. A failed export is
    // recorded with the reader's error, but the buffer is still returned, so the caller's own
    // checks then fail on its content.
    QByteArray Export(const Filter& filter, Order order, ExportFormat format) {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        QString error;
        EXPECT_TRUE(
            journal::ExportRows(reader.database(), filter, order, format, buffer, error))
            << error.toStdString();
        return buffer.data();
    }

    // Members are built in declaration order, so the fixture must come before the reader, which
    // takes its path.
    FixtureJournal fixture;
    journal::ReadOnlyJournal reader{fixture.path()};
};

// Whatever the desktop's language, numbers have a point.
class GermanDesktop {
  public:
    // Sets German as the default locale for the object's life, so that a number formatted through
    // the locale would show a decimal comma. The destructor restores previous_, which was built
    // before this body ran and so holds the default locale in force before German was set.
    GermanDesktop() { QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); }
    ~GermanDesktop() { QLocale::setDefault(previous_); }

  private:
    QLocale previous_;
};

TEST_F(ExportTest, CsvOfAFilteredViewQuotesAndFormatsEachField) {
    GermanDesktop german;
    // The text "fast" matches three rows, so the CSV holds a header and three records. The file
    // name holds a comma and quotes, so its field is quoted with each inner quote doubled.
    const QByteArray csv = Export({.text = "fast"}, Order::NewestFirst, ExportFormat::Csv);
    EXPECT_TRUE(csv.contains(",\"cure, \"\"fast\"\".txt\",")) << csv.toStdString();

    const std::vector<QStringList> records = ParseCsv(csv);
    ASSERT_EQ(records.size(), 4u);
    QStringList header;
    // The header is the listing's column names in the order ListingColumns gives them.
    for (const journal::ListingColumn& column : journal::ListingColumns()) {
        header << column.name;
    }
    EXPECT_EQ(records[0], header);
    // Each entry is one column read top to bottom, newest first. An empty string is a field the
    // row lacks: run-1, a profile run, has no end time, set time or dose. Values such as "5.0"
    // keep their point under the German locale.
    const struct {
        const char* column;
        std::vector<std::string> values;
    } expected[] = {
        {"id", {"step-2", "step-1", "run-1"}},
        {"file_name", {kRunFile, kRunFile, kRunFile}},
        {"started_utc",
         {"2026-12-16T10:00:08.000Z", "2026-12-16T10:00:01.000Z", "2026-12-16T10:00:00.000Z"}},
        {"ended_utc", {"2026-12-16T10:00:08.900Z", "2026-12-16T10:00:06.010Z", ""}},
        {"kind", {"step exposure", "step exposure", "profile run"}},
        {"outcome", {"unit fault", "completed", "completed"}},
        {"set_s", {"5.0", "5.0", ""}},
        {"measured_s", {"0.900", "5.010", ""}},
        {"setpoint", {"0.5", "0.5", ""}},
        {"dose", {"0.46", "2.5", ""}},
        {"dose_unit", {"J/cm²", "J/cm²", ""}},
        {"status_word", {"130", "", ""}},
        {"faults", {"exposure fault", "", ""}},
        {"step", {"2", "1", ""}},
        {"cycles_planned", {"", "", "1"}},
    };
    for (const auto& e : expected) {
        EXPECT_EQ(CsvColumn(records, e.column), e.values) << e.column;
    }
}

TEST_F(ExportTest, CsvKeepsLineBreaksTextAndMillisecondsOldestFirst) {
    const std::vector<QStringList> records =
        ParseCsv(Export({}, Order::OldestFirst, ExportFormat::Csv));
    // Oldest first gives the fixture's ids in the order FixtureIds(false) lists them. The start
    // times keep their milliseconds, down to the .999 of the first row.
    EXPECT_EQ(CsvColumn(records, "id"), FixtureIds(false));
    const std::vector<std::string> started = CsvColumn(records, "started_utc");
    EXPECT_EQ(started.front(), "2026-11-30T23:59:59.999Z");
    EXPECT_EQ(started[7], "2026-12-16T21:04:05.123Z");
    const std::vector<std::string> detail = CsvColumn(records, "detail");
    EXPECT_EQ(detail.front(), "50%_off µ");
    // A line break inside a detail survives as part of one quoted field rather than starting a new
    // record.
    EXPECT_EQ(detail[5], "exposure fault\nat step 2");
    EXPECT_EQ(CsvColumn(records, "faults")[5], "alarm, exposure fault, lamp out");
    EXPECT_EQ(CsvColumn(records, "measured_s")[7], "12.345");
}

TEST_F(ExportTest, JsonLinesHoldOneObjectPerRowWithNumbersAndNulls) {
    GermanDesktop german;
    const QList<QByteArray> lines =
        Export({}, Order::NewestFirst, ExportFormat::JsonLines).split('\n');
    // Splitting on '\n' leaves an empty piece after the final line end, hence one more piece than
    // rows.
    ASSERT_EQ(lines.size(), static_cast<qsizetype>(FixtureIds().size() + 1));
    EXPECT_TRUE(lines.back().isEmpty()) << "the last line ends with a line end";
    std::map<std::string, QJsonObject> rows;
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(lines[i], &error);
        ASSERT_TRUE(document.isObject()) << error.errorString().toStdString() << ": "
                                         << lines[i].toStdString();
        const QJsonObject row = document.object();
        // Every object carries every listing column: a value a row lacks is a JSON null, not a
        // missing key.
        EXPECT_EQ(row.size(), static_cast<qsizetype>(journal::ListingColumns().size()));
        EXPECT_EQ(row["id"].toString().toStdString(), FixtureIds()[static_cast<std::size_t>(i)]);
        rows[row["id"].toString().toStdString()] = row;
    }
    const QJsonObject inProgress = rows["timed-3"];
    // An entry still in progress has null end and measured times, while its dose unit is an empty
    // string, not null.
    EXPECT_TRUE(inProgress["ended_utc"].isNull());
    EXPECT_TRUE(inProgress["measured_s"].isNull());
    EXPECT_EQ(inProgress["set_s"].toDouble(), 2.0);
    EXPECT_EQ(inProgress["outcome"].toString(), "in progress");
    EXPECT_EQ(inProgress["dose_unit"].toString(), "");

    const QJsonObject stopped = rows["timed-2"];
    EXPECT_EQ(stopped["started_utc"].toString(), "2026-12-16T21:04:05.123Z");
    // Measured time, dose and process id come out as JSON numbers, not text, even under the German
    // locale.
    EXPECT_TRUE(stopped["measured_s"].isDouble());
    EXPECT_EQ(stopped["measured_s"].toDouble(), 12.345);
    EXPECT_EQ(stopped["dose"].toDouble(), 12.34);
    EXPECT_EQ(stopped["process_id"].toInt(), 4242);

    EXPECT_EQ(rows["fault-1"]["detail"].toString(), "exposure fault\nat step 2");
    EXPECT_EQ(rows["fault-1"]["status_word"].toInt(), 129);
    EXPECT_EQ(rows["run-1"]["file_name"].toString().toStdString(), kRunFile);
    EXPECT_EQ(rows["connect-1"]["detail"].toString(), QString("50%_off µ"));
}

// The Run filter leaves only run-1, so the written file holds that single row under its header.
TEST_F(ExportTest, AFileAppearsWholeOrNotAtAll) {
    QTemporaryDir folder;
    const QString target = folder.filePath("journal.csv");
    QString error;
    ASSERT_TRUE(journal::ExportToFile(reader.database(), {.kind = journal::Kind::Run},
                                      Order::NewestFirst, ExportFormat::Csv, target, error))
        << error.toStdString();
    QFile written(target);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(CsvColumn(ParseCsv(written.readAll()), "id"), std::vector<std::string>{"run-1"});
    written.close();

    // A journal that fails under the export leaves the last file as it was.
    QSqlDatabase closed;
    EXPECT_FALSE(journal::ExportToFile(closed, {}, Order::NewestFirst, ExportFormat::Csv, target,
                                       error));
    EXPECT_FALSE(error.isEmpty());
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_TRUE(written.readAll().startsWith("started_utc,"));
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{"journal.csv"});

    // Cleared so that the next check sees only this call's message; the folder "none" does not
    // exist, so the target cannot be written.
    error.clear();
    EXPECT_FALSE(journal::ExportToFile(reader.database(), {}, Order::NewestFirst,
                                       ExportFormat::Csv, folder.filePath("none/journal.csv"),
                                       error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(SpreadsheetExportTest, TextThatReadsAsAFormulaIsMarkedInCsvAndExactInJson) {
    QTemporaryDir folder;
    const QString path = folder.filePath("journal.sqlite");
    // Each of these details, except "a=b", begins with a character that a spreadsheet reads as the
    // start of a formula: =, +, -, @, a tab or a carriage return.
    const std::vector<std::string> details = {"=HYPERLINK(\"x\")", "+1", "-2+3", "@SUM(A1)",
                                              "\tx", "\rx", "a=b"};
    {
        journal::JournalStore store(path, "formula-writer");
        ASSERT_EQ(store.Open(), journal::JournalStore::OpenResult::Opened);
        // Each entry starts one millisecond after the last, so its id is unique and oldest first
        // keeps the order of details.
        std::int64_t started = Utc("2026-12-16T10:00:00.000Z");
        for (const std::string& detail : details) {
            journal::Entry e;
            e.id = "fault-" + std::to_string(started);
            e.kind = journal::Kind::Fault;
            e.station = {"bench-a", "=cmd", 4242, "", ""};
            e.startedUtcMs = started++;
            e.statusWord = 129;
            e.detail = detail;
            ASSERT_TRUE(store.Write(e)) << store.error().toStdString();
        }
    }
    journal::ReadOnlyJournal reader(path);
    ASSERT_TRUE(reader.Open()) << reader.error().toStdString();
    auto exported = [&](ExportFormat format) {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        QString error;
        EXPECT_TRUE(journal::ExportRows(reader.database(), {}, Order::OldestFirst, format, buffer,
                                        error))
            << error.toStdString();
        return buffer.data();
    };

    const QByteArray csv = exported(ExportFormat::Csv);
    EXPECT_TRUE(csv.startsWith("started_utc,")) << "no byte-order mark for programs";
    const std::vector<QStringList> records = ParseCsv(csv);
    std::vector<std::string> marked;
    for (const std::string& d : details) {
        // In CSV such a detail gets a leading apostrophe; "a=b" is left as it is because its '='
        // is not the first character.
        marked.push_back(d == "a=b" ? d : "'" + d);
    }
    EXPECT_EQ(CsvColumn(records, "detail"), marked);
    EXPECT_EQ(CsvColumn(records, "status_word").front(), "129");  // numbers as they are

    const QByteArray sheet = exported(ExportFormat::CsvForSpreadsheets);
    // The spreadsheet form is the plain CSV with the three-byte UTF-8 byte-order mark in front,
    // and otherwise byte for byte the same.
    EXPECT_TRUE(sheet.startsWith("\xEF\xBB\xBFstarted_utc,"));
    EXPECT_EQ(sheet.mid(3), csv);

    const QList<QByteArray> lines = exported(ExportFormat::JsonLines).split('\n');
    ASSERT_GE(lines.size(), 1);
    // JSON Lines carries the formula-like text exactly, with no apostrophe added.
    EXPECT_EQ(QJsonDocument::fromJson(lines[0]).object()["detail"].toString().toStdString(),
              details[0]);
}

}  // namespace
}  // namespace haldra::testing
