// An entry to and from the values of a row of the entries table: the one
// place that knows which field goes in which column.
#pragma once

#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariantList>

#include "journal/entry.h"

namespace haldra::journal {

// The values in the order of EntryColumns().
QVariantList EntryValues(const Entry& entry);
Entry EntryFromRecord(const QSqlRecord& record);

}  // namespace haldra::journal
