// An entry to and from the values of a row of the entries table: the one
// place that knows which field goes in which column.
#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <QVariantList>

#include "journal/entry.h"

namespace haldra::journal {

// Closes db and lets go of its connection name, so that the name can be
// opened again; nothing when db was never opened.
void CloseConnection(QSqlDatabase& db, const QString& connectionName);

// The values in the order of EntryColumns().
QVariantList EntryValues(const Entry& entry);
Entry EntryFromRecord(const QSqlRecord& record);
// Whether table has the columns added since the journal began to chain
// its versions: a journal an older program wrote, read without bringing it
// up to date, has not.
bool HasLaterColumns(const QSqlDatabase& db, const QString& table);
// The columns of an entry to select, each after prefix ("e."); without the
// later columns those read as NULL, so a row reads the same either way.
QString EntrySelectList(bool laterColumns, const QString& prefix = {});

// "kind = excluded.kind, …": every column of columns (EntryColumns()
// unless given) but the id, for an upsert.
QString EntryUpdates();
QString EntryUpdates(const QStringList& columns);

}  // namespace haldra::journal
