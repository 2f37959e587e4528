// A small journal written through the store as the panel writes it: a
// fortnight of exposures, a profile run whose file name has a comma and a
// quote, events and the edges of the days around them. And a reader of the
// CSV that the listing writes, to check it field by field.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <algorithm>
#include <QDateTime>
#include <QStringList>
#include <QTemporaryDir>
#include <string>
#include <vector>

#include <QSqlError>
#include <QSqlQuery>

#include "journal/entry_sql.h"
#include "journal/journal_store.h"
#include "journal/schema.h"

namespace haldra::testing {

inline std::int64_t Utc(const char* iso) {
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs).toMSecsSinceEpoch();
}

inline const std::string kRunFile = "cure, \"fast\".txt";

// The fixture's rows, newest first.
inline std::vector<journal::Entry> FixtureEntries() {
    using journal::Entry;
    using journal::IntensityMode;
    using journal::Kind;
    using journal::Outcome;
    auto exposure = [](const char* id, Kind kind, const char* started, Outcome outcome) {
        Entry e;
        e.id = id;
        e.kind = kind;
        e.station = {"bench-a", "ana", 4242, "", ""};
        e.unit = {"/dev/ttyUSB0", "B2.1", "standard", 812, "", ""};
        e.startedUtcMs = Utc(started);
        e.outcome = outcome;
        return e;
    };
    auto dosed = [](Entry e, IntensityMode mode, double setpoint, std::optional<std::int64_t> ms,
                    std::optional<double> dose) {
        e.intensityMode = mode;
        e.setpoint = setpoint;
        e.measuredMs = ms;
        e.dose = dose;
        if (ms) {
            e.endedUtcMs = e.startedUtcMs + *ms;
        }
        return e;
    };
    auto inRun = [](Entry e, int step) {
        e.runId = "run-1";
        e.profileId = "p1";
        e.fileName = kRunFile;
        e.step = step;
        e.cycle = 1;
        e.setTenths = 50;
        return e;
    };

    Entry timed3 = exposure("timed-3", Kind::Timed, "2026-12-17T00:00:00.000Z", Outcome::InProgress);
    timed3.setTenths = 20;
    timed3.intensityMode = IntensityMode::Level;
    timed3.setpoint = 50;
    Entry timed2 = dosed(exposure("timed-2", Kind::Timed, "2026-12-16T21:04:05.123Z",
                                  Outcome::Stopped),
                         IntensityMode::Irradiance, 1.0, 12'345, 12.34);
    timed2.setTenths = 300;
    Entry step2 = dosed(inRun(exposure("step-2", Kind::Step, "2026-12-16T10:00:08.000Z",
                                       Outcome::UnitFault),
                              2),
                        IntensityMode::Irradiance, 0.5, 900, 0.46);
    step2.statusWord = 130;
    Entry fault = exposure("fault-1", Kind::Fault, "2026-12-16T10:00:07.000Z", Outcome::None);
    fault.statusWord = 129;
    fault.detail = "exposure fault\nat step 2";
    Entry step1 = dosed(inRun(exposure("step-1", Kind::Step, "2026-12-16T10:00:01.000Z",
                                       Outcome::Completed),
                              1),
                        IntensityMode::Irradiance, 0.5, 5'010, 2.5);
    Entry run = exposure("run-1", Kind::Run, "2026-12-16T10:00:00.000Z", Outcome::Completed);
    run.profileId = "p1";
    run.fileName = kRunFile;
    run.intensityMode = IntensityMode::Irradiance;
    run.cyclesPlanned = 1;
    run.cyclesCompleted = 1;
    // Seen neither open nor closed: shorter than a status poll.
    Entry timed1 = dosed(exposure("timed-1", Kind::Timed, "2026-12-10T09:30:00.000Z",
                                  Outcome::Completed),
                         IntensityMode::Power, 2.0, std::nullopt, 20.0);
    timed1.setTenths = 100;
    Entry shutter = dosed(exposure("shutter-1", Kind::Shutter, "2026-12-01T08:00:00.000Z",
                                   Outcome::Completed),
                          IntensityMode::Irradiance, 0.5, 5'000, 2.5);
    Entry connect = exposure("connect-1", Kind::Connect, "2026-11-30T23:59:59.999Z", Outcome::None);
    connect.detail = "50%_off µ";
    return {timed3, timed2, step2, fault, step1, run, timed1, shutter, connect};
}

// The fixture's ids in the order given, newest first or reversed.
inline std::vector<std::string> FixtureIds(bool newestFirst = true) {
    std::vector<std::string> ids;
    for (const journal::Entry& e : FixtureEntries()) {
        ids.push_back(e.id);
    }
    if (!newestFirst) {
        std::reverse(ids.begin(), ids.end());
    }
    return ids;
}

// A journal file of the fixture's rows in a folder of its own. The rows are
// written oldest first, as they happen.
class FixtureJournal {
  public:
    FixtureJournal() : path_(folder_.filePath("journal.sqlite")) {
        journal::JournalStore store(path_, "fixture-writer");
        if (store.Open() != journal::JournalStore::OpenResult::Opened) {
            ADD_FAILURE() << store.error().toStdString();
            return;
        }
        store.Write(journal::StoredProfile{"p1", "mode irradiance, cycles 1\nstep 1: a gentle "
                                                 "ramp\n"});
        std::vector<journal::Entry> entries = FixtureEntries();
        for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
            EXPECT_TRUE(store.Write(*e)) << store.error().toStdString();
        }
    }
    const QString& path() const { return path_; }
    QString folder() const { return folder_.path(); }

  private:
    QTemporaryDir folder_;
    QString path_;
};

// Rows added to a journal file in one transaction, numbered in its order
// of writes after the rows there, as the store numbers them: many rows
// quickly, for what only many rows show.
inline void AddRows(const QString& path, const std::vector<journal::Entry>& entries) {
    journal::JournalStore store(path, "fixture-bulk-writer");
    ASSERT_EQ(store.Open(), journal::JournalStore::OpenResult::Opened)
        << store.error().toStdString();
    QSqlDatabase& db = store.database();
    ASSERT_TRUE(db.transaction());
    QSqlQuery insert(db);
    QStringList marks;
    marks.fill("?", journal::EntryColumns().size());
    ASSERT_TRUE(insert.prepare("INSERT INTO entries (" + journal::EntryColumns().join(", ") +
                               ", change_seq) VALUES (" + marks.join(", ") +
                               ", (SELECT COALESCE(MAX(change_seq), 0) + 1 FROM entries))"));
    for (const journal::Entry& entry : entries) {
        for (const QVariant& value : journal::EntryValues(entry)) {
            insert.addBindValue(value);
        }
        ASSERT_TRUE(insert.exec()) << insert.lastError().text().toStdString();
    }
    ASSERT_TRUE(db.commit());
}

// A journal as the program before the text index left it (schema 5), with
// these rows numbered in the order given, as it numbered its writes.
inline void MakeVersion5Journal(const QString& path, const std::vector<journal::Entry>& entries) {
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "version-5-writer");
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open());
        QSqlQuery query(db);
        for (int version = 1; version <= 5; ++version) {
            for (const QString& statement : journal::MigrationTo(version)) {
                ASSERT_TRUE(query.exec(statement)) << query.lastError().text().toStdString();
            }
        }
        ASSERT_TRUE(query.exec("UPDATE journal_schema SET version = 5"));
        // That program had the earlier columns alone.
        const QStringList columns = journal::EarlierEntryColumns();
        QStringList marks;
        marks.fill("?", columns.size());
        ASSERT_TRUE(query.prepare("INSERT INTO entries (" + columns.join(", ") +
                                  ", change_seq) VALUES (" + marks.join(", ") + ", ?)"));
        int seq = 0;
        for (const journal::Entry& entry : entries) {
            const QVariantList values = journal::EntryValues(entry);
            for (qsizetype i = 0; i < columns.size(); ++i) {
                query.addBindValue(values[i]);
            }
            query.addBindValue(++seq);
            ASSERT_TRUE(query.exec()) << query.lastError().text().toStdString();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase("version-5-writer");
}

// RFC 4180 records: fields split at commas outside quotes, "" inside
// quotes a quote, records ended by CRLF.
inline std::vector<QStringList> ParseCsv(const QByteArray& bytes) {
    const QString text = QString::fromUtf8(bytes);
    std::vector<QStringList> records;
    QStringList record;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            record << field;
            field.clear();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            record << field;
            records.push_back(record);
            record.clear();
            field.clear();
            ++i;
        } else {
            field += c;
        }
    }
    EXPECT_TRUE(field.isEmpty() && record.isEmpty()) << "the last record has no CRLF";
    return records;
}

// The values of one column of a listing below its header.
inline std::vector<std::string> CsvColumn(const std::vector<QStringList>& records,
                                          const QString& name) {
    std::vector<std::string> values;
    if (records.empty()) {
        return values;
    }
    const qsizetype column = records.front().indexOf(name);
    for (std::size_t r = 1; r < records.size(); ++r) {
        values.push_back(records[r].value(column).toStdString());
    }
    return values;
}

}  // namespace haldra::testing
