// An entry to and from the values of a row of the entries table: the one
// place that knows which field goes in which column.
#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariantList>

#include "journal/entry.h"

namespace haldra::journal {

// Closes db and lets go of its connection name, so that the name can be
// opened again; nothing when db was never opened.
void CloseConnection(QSqlDatabase& db, const QString& connectionName);

// The values in the order of EntryColumns().
QVariantList EntryValues(const Entry& entry);
Entry EntryFromRecord(const QSqlRecord& record);
// "kind = excluded.kind, …": every column but the id, for an upsert.
QString EntryUpdates();

}  // namespace haldra::journal
