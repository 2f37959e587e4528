/*
 * Moves an Entry to and from the values of one row of the entries table, and builds the SQL
 * fragments for that table from the schema's column list. EntryValues gives values by position, in
 * EntryColumns() order. EntryFromRecord reads them back by column name, so the order does not
 * matter on the way back. A journal without the later columns is detected by HasLaterColumns.
 * EntrySelectList then reads those columns as NULL, so such a row still yields a whole Entry.
 */
#include "journal/entry_sql.h"

#include <QMetaType>
#include <QStringList>

#include "journal/schema.h"

namespace haldra::journal {

namespace {

// An empty optional becomes a typed NULL (double or qlonglong), so the bound NULL keeps the
// column's kind. Whole numbers widen to qlonglong and fractional ones to double.
template <typename Number>
QVariant Optional(const std::optional<Number>& value) {
    if (!value) {
        if constexpr (std::is_floating_point_v<Number>) {
            return QVariant(QMetaType::fromType<double>());
        } else {
            return QVariant(QMetaType::fromType<qlonglong>());
        }
    }
    if constexpr (std::is_floating_point_v<Number>) {
        return QVariant(static_cast<double>(*value));
    } else {
        return QVariant(static_cast<qlonglong>(*value));
    }
}

QVariant Text(const std::string& text) {
    return QVariant(QString::fromStdString(text));
}
// Given the explicit length, because a string_view taken from the name tables need not end in a
// terminating zero.
QVariant Text(std::string_view text) {
    return QVariant(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

// An empty string binds as a NULL of string type instead of ''.
QVariant TextOrNull(const std::string& text) {
    return text.empty() ? QVariant(QMetaType::fromType<QString>()) : Text(text);
}

// A NULL or absent column gives an invalid or null QVariant, which reads as the empty string.
std::string TextOf(const QSqlRecord& record, const char* column) {
    return record.value(column).toString().toStdString();
}

// NULL becomes nullopt. Whole numbers are read as 64-bit and then cast to Number.
template <typename Number>
std::optional<Number> NumberOf(const QSqlRecord& record, const char* column) {
    const QVariant value = record.value(column);
    if (value.isNull()) {
        return std::nullopt;
    }
    if constexpr (std::is_floating_point_v<Number>) {
        return static_cast<Number>(value.toDouble());
    } else {
        return static_cast<Number>(value.toLongLong());
    }
}

}  // namespace

void CloseConnection(QSqlDatabase& db, const QString& connectionName) {
    if (db.isValid()) {
        db.close();
        // The handle is reset before removeDatabase, because Qt will not cleanly drop a connection
        // that a live QSqlDatabase still refers to.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(connectionName);
    }
}

bool HasLaterColumns(const QSqlDatabase& db, const QString& table) {
    const QSqlRecord columns = db.record(table);
    // The later columns are those of EntryColumns() past the count of EarlierEntryColumns(), so
    // the earlier columns must be a prefix of the full list. The check stops at the first one
    // missing.
    for (const QString& later : EntryColumns().mid(EarlierEntryColumns().size())) {
        if (!columns.contains(later)) {
            return false;
        }
    }
    return true;
}

QString EntrySelectList(bool laterColumns, const QString& prefix) {
    const QStringList earlier = EarlierEntryColumns();
    QStringList list;
    for (const QString& column : EntryColumns()) {
        // With laterColumns false and prefix "e.", the earlier column id gives "e.id", while a
        // later column c gives "NULL AS c", with no prefix, so the result set still has a column
        // named c.
        list << (laterColumns || earlier.contains(column) ? prefix + column : "NULL AS " + column);
    }
    return list.join(", ");
}

QString EntryUpdates() {
    // Covers every column, for an upsert of the whole row.
    return EntryUpdates(EntryColumns());
}

QString EntryUpdates(const QStringList& columns) {
    QStringList updates;
    for (const QString& column : columns) {
        if (column != "id") {
            // The id is left out because the other columns are overwritten from the incoming row.
            // For columns {id, kind, detail} this gives "kind = excluded.kind, detail =
            // excluded.detail"; a list holding only id gives an empty string.
            updates << column + " = excluded." + column;
        }
    }
    return updates.join(", ");
}

// The operator is NULL, not '', when there is none: versions written
// before the later columns keep their hashes (version_chain.h).
QVariantList EntryValues(const Entry& e) {
    // The positions must follow EntryColumns() one for one. Enums are written as their words, and
    // every text field except the operator is stored as '' even when empty.
    return {Text(e.id),
            Text(KindName(e.kind)),
            Text(e.station.host),
            Text(e.station.user),
            QVariant(static_cast<qlonglong>(e.station.processId)),
            Text(e.unit.port),
            Text(e.unit.firmware),
            Text(e.unit.lampType),
            Optional(e.unit.lampHours),
            QVariant(static_cast<qlonglong>(e.startedUtcMs)),
            Optional(e.endedUtcMs),
            Text(OutcomeName(e.outcome)),
            Optional(e.statusWord),
            Optional(e.setTenths),
            Text(IntensityModeName(e.intensityMode)),
            Optional(e.setpoint),
            Optional(e.maxOutput),
            Optional(e.lightGuideMm),
            Optional(e.measuredMs),
            Optional(e.dose),
            Optional(e.intensityReading),
            Text(e.runId),
            Optional(e.step),
            Optional(e.cycle),
            Text(e.profileId),
            Text(e.fileName),
            Optional(e.cyclesPlanned),
            Optional(e.cyclesCompleted),
            Text(e.detail),
            Optional(e.acceptedUtcMs),
            Optional(e.utcOffsetMinutes),
            Text(e.unit.adapterSerial),
            Text(e.unit.asset),
            Text(e.station.processStart),
            TextOrNull(e.station.operatorName),
            Optional(e.receivedUtcMs)};
}

Entry EntryFromRecord(const QSqlRecord& r) {
    // Every field is read by name, so a record can hold its columns in any order. A NULL process
    // id or start time reads as 0.
    Entry e;
    e.id = TextOf(r, "id");
    // An unrecognised kind word reads as Admin. Unrecognised outcome or mode words read as None.
    e.kind = KindFromName(TextOf(r, "kind")).value_or(Kind::Admin);
    e.station.host = TextOf(r, "station");
    e.station.user = TextOf(r, "os_user");
    e.station.processId = NumberOf<std::int64_t>(r, "process_id").value_or(0);
    e.unit.port = TextOf(r, "port");
    e.unit.firmware = TextOf(r, "firmware");
    e.unit.lampType = TextOf(r, "lamp_type");
    e.unit.lampHours = NumberOf<std::int32_t>(r, "lamp_hours");
    e.startedUtcMs = NumberOf<std::int64_t>(r, "started_utc_ms").value_or(0);
    e.endedUtcMs = NumberOf<std::int64_t>(r, "ended_utc_ms");
    e.outcome = OutcomeFromName(TextOf(r, "outcome")).value_or(Outcome::None);
    e.statusWord = NumberOf<std::int32_t>(r, "status_word");
    e.setTenths = NumberOf<std::int32_t>(r, "set_tenths");
    e.intensityMode =
        IntensityModeFromName(TextOf(r, "intensity_mode")).value_or(IntensityMode::None);
    e.setpoint = NumberOf<double>(r, "setpoint");
    e.maxOutput = NumberOf<double>(r, "max_output");
    e.lightGuideMm = NumberOf<double>(r, "light_guide_mm");
    e.measuredMs = NumberOf<std::int64_t>(r, "measured_ms");
    e.dose = NumberOf<double>(r, "dose");
    e.intensityReading = NumberOf<double>(r, "intensity_reading");
    e.runId = TextOf(r, "run_id");
    e.step = NumberOf<std::int32_t>(r, "step");
    e.cycle = NumberOf<std::int32_t>(r, "cycle");
    e.profileId = TextOf(r, "profile_id");
    e.fileName = TextOf(r, "file_name");
    e.cyclesPlanned = NumberOf<std::int32_t>(r, "cycles_planned");
    e.cyclesCompleted = NumberOf<std::int32_t>(r, "cycles_completed");
    e.detail = TextOf(r, "detail");
    e.acceptedUtcMs = NumberOf<std::int64_t>(r, "accepted_utc_ms");
    e.utcOffsetMinutes = NumberOf<std::int32_t>(r, "utc_offset_min");
    e.unit.adapterSerial = TextOf(r, "adapter_serial");
    e.unit.asset = TextOf(r, "asset");
    e.station.processStart = TextOf(r, "process_start");
    // A NULL operator reads back as empty, so NULL and '' give the same Entry.
    e.station.operatorName = TextOf(r, "operator_name");
    e.receivedUtcMs = NumberOf<std::int64_t>(r, "received_utc_ms");
    return e;
}

}  // namespace haldra::journal
