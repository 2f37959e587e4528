// Rows the writer could not get into the journal before the program ended,
// kept in a small file of their own in another folder until the next start
// writes them; and when even that file cannot be made, a note of how many
// were lost and when, so that the next start can say so in the journal.
//
// A held file is JSON Lines: a first line naming the journal and when and
// why the rows were held, then one row a line, an entry keyed by its
// journal column names (the same mapping the journal file itself uses, so
// a row comes back exactly as it went) or a stored profile. It is written
// under a temporary name, synced and renamed: it is there whole or not at
// all. A note of lost rows is an empty file whose name carries the count
// and the time, since a disk too full for a file's bytes still takes a name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include "journal/entry.h"

namespace haldra::journal {

using HeldRow = std::variant<Entry, StoredProfile>;

// One row as a line of a held file has it, {"entry": {column: value, …}}
// or {"profile": {"id": …, "text": …}}; the journal service takes rows in
// the same shape.
QJsonObject HeldRowJson(const HeldRow& row);
// The row such an object holds; nothing when it holds neither. Columns
// missing from an entry read as empty.
std::optional<HeldRow> HeldRowOfJson(const QJsonObject& object);

// Where rows are held, in the order tried: beside the program's other state
// ($XDG_STATE_HOME/Haldra Control Panel/held journal records, ~/.local/state
// when unset), then a folder of this user's in /var/tmp, which is often on
// another disk and survives a restart.
QStringList DefaultHoldFolders();

// Rows kept by an earlier run for one journal.
struct HeldFile {
    QString file;
    std::int64_t heldUtcMs = 0;
    QString problem;  // why the journal could not be written then
    std::vector<HeldRow> rows;
    std::size_t unreadable = 0;  // lines that could not be read back
};

// A note that count rows meant for the journal were lost.
struct LostNote {
    QString file;
    std::int64_t lostUtcMs = 0;
    std::uint64_t count = 0;
};

// Keeps rows meant for the journal at journalPath in the first of folders
// that takes them whole; the file's path, or empty with error saying why
// none did.
QString HoldRows(const QStringList& folders, const QString& journalPath, std::int64_t utcMs,
                 const QString& problem, const std::vector<HeldRow>& rows, QString& error);

// Leaves a note of count rows lost at utcMs in the first folder that takes
// it; the note's path, or empty when none did.
QString NoteLost(const QStringList& folders, const QString& journalPath, std::int64_t utcMs,
                 std::uint64_t count);

// What earlier runs held or noted for the journal at journalPath (never
// another journal's), oldest first.
std::vector<HeldFile> ReadHeldFiles(const QStringList& folders, const QString& journalPath);
std::vector<LostNote> ReadLostNotes(const QStringList& folders, const QString& journalPath);

}  // namespace haldra::journal
