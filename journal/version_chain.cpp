/*
 * Builds and checks a SHA-256 hash chain over every stored version of a journal entry. Each
 * version is turned into a fixed byte text (installation id, change number, entry id, revision,
 * fields, previous hash) and hashed, and each version's prev_hash names the hash of the version
 * before it in change_seq order, starting from kChainStart. StartChain seeds entry_versions from
 * the existing rows when a file reaches kFirstVersionWithChain. VerifyFile walks a file's chain
 * and then matches the current rows against it, VerifyServer walks each installation's chain on a
 * server, and VerifyFileAgainstServer compares the server's versions with the file's change by
 * change. All three report through ChainCheck, whose Text gives the result in words.
 */
#include "journal/version_chain.h"

#include <cstring>
#include <vector>

#include <QCryptographicHash>
#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include "journal/entry_sql.h"
#include "journal/schema.h"

namespace haldra::journal {

namespace {

// The three ways a column's value is written into the hashed text.
enum class FieldKind { Integer, Real, Text };

// Each column's kind, from the types the values of an entry are bound
// with: what the schema declares and what entry_sql writes stay one.
const std::vector<FieldKind>& ColumnKinds() {
    // Built once, on first use, from a default Entry: a Double value makes the column Real, a
    // QString makes it Text, and any other type makes it Integer. Its order is taken to match
    // EntryColumns, since both are indexed by the same column number.
    static const std::vector<FieldKind> kinds = [] {
        std::vector<FieldKind> found;
        for (const QVariant& value : EntryValues(Entry{})) {
            const int type = value.metaType().id();
            found.push_back(type == QMetaType::Double    ? FieldKind::Real
                            : type == QMetaType::QString ? FieldKind::Text
                                                         : FieldKind::Integer);
        }
        return found;
    }();
    return kinds;
}

// As the SQL drivers take a value: a null QString is bound as NULL.
bool IsNull(const QVariant& value) {
    // An empty but non-null QString is not null here: it is written as "t0:", not "-", so the two
    // hash differently.
    return !value.isValid() || value.isNull() ||
           (value.metaType().id() == QMetaType::QString && value.toString().isNull());
}

// One line per field, led by a kind mark. For example, null gives "-\n", the integer 42 gives
// "i42\n", and the text "ab" gives "t2:ab\n". The byte count before the colon keeps a newline
// inside a text from being read as the field's end.
void AppendField(QByteArray& text, FieldKind kind, const QVariant& value) {
    if (IsNull(value)) {
        text += '-';
    } else if (kind == FieldKind::Integer) {
        text += 'i' + QByteArray::number(value.toLongLong());
    } else if (kind == FieldKind::Real) {
        const double number = value.toDouble();
        quint64 bits = 0;
        static_assert(sizeof bits == sizeof number);
        std::memcpy(&bits, &number, sizeof bits);
        // The real's raw IEEE bits as 16 hex digits, padded with zeros: 1.0 has bits
        // 0x3ff0000000000000, giving "r3ff0000000000000". Writing the bits, not the printed
        // number, keeps the value exact and tells 0.0 from -0.0.
        text += 'r' + QByteArray::number(bits, 16).rightJustified(16, '0');
    } else {
        const QByteArray utf8 = value.toString().toUtf8();
        // The length counts UTF-8 bytes, not QString characters.
        text += 't' + QByteArray::number(utf8.size()) + ':' + utf8;
    }
    text += '\n';
}

void AppendText(QByteArray& text, const QString& value) {
    AppendField(text, FieldKind::Text, value);
}

void AppendInteger(QByteArray& text, std::int64_t value) {
    AppendField(text, FieldKind::Integer, static_cast<qlonglong>(value));
}

// The digest as 64 lowercase hex characters, the form stored in the hash and prev_hash columns.
QString Hex(const QByteArray& text) {
    return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex());
}

// The entry's columns are read as EntryColumns().size() consecutive result columns starting at
// first, so each query must put them at the offset it passes.
QVariantList ValuesAt(const QSqlQuery& query, int first) {
    QVariantList values;
    const int count = static_cast<int>(EntryColumns().size());
    for (int i = 0; i < count; ++i) {
        values << query.value(first + i);
    }
    return values;
}

// The first column where two rows differ, or empty when none does.
QString FirstDifference(const QVariantList& a, const QVariantList& b) {
    const QStringList columns = EntryColumns();
    for (int i = 0; i < columns.size(); ++i) {
        QByteArray left;
        QByteArray right;
        AppendField(left, ColumnKinds()[i], a.value(i));
        AppendField(right, ColumnKinds()[i], b.value(i));
        if (left != right) {
            return columns[i];
        }
    }
    return {};
}

// Marks a check that could not be made at all, as opposed to one that found a break.
ChainCheck Unreadable(const QString& why) {
    ChainCheck check;
    check.unreadable = true;
    check.problem = why;
    return check;
}

// Takes the check by value, so the versions counted and the start note gathered so far stay in the
// report.
ChainCheck Misfit(ChainCheck check, const QString& entryId, std::int64_t revision,
                  const QString& problem) {
    check.fits = false;
    check.entryId = entryId;
    check.revision = revision;
    check.problem = problem;
    return check;
}

// Four more placeholders than columns, for revision, change_seq, prev_hash and hash. By default
// all entry columns are inserted, while StartChain passes only the earlier ones.
QString InsertVersion(const QStringList& columns = EntryColumns()) {
    QStringList marks;
    marks.fill("?", columns.size() + 4);
    return "INSERT INTO entry_versions (" + columns.join(", ") +
           ", revision, change_seq, prev_hash, hash) VALUES (" + marks.join(", ") + ")";
}

}  // namespace

// Every column in kind order, with no chain data around it.
QByteArray FieldsText(const QVariantList& values) {
    QByteArray text;
    for (qsizetype i = 0; i < static_cast<qsizetype>(ColumnKinds().size()); ++i) {
        AppendField(text, ColumnKinds()[i], values.value(i));
    }
    return text;
}

// The order is fixed: the lowercased installation id, the change number, the entry id, the
// revision, the rest of the earlier columns, the previous hash, and then the later columns. Column
// 0 is always written as text, whatever its kind. Lowercasing makes ids that differ only in letter
// case hash alike.
QByteArray VersionText(const QString& installationId, std::int64_t changeSeq, std::int64_t revision,
                       const QVariantList& values, const QString& prevHash) {
    QByteArray text;
    text.reserve(1024);
    AppendText(text, installationId.toLower());
    AppendInteger(text, changeSeq);
    AppendField(text, FieldKind::Text, values.value(0));
    AppendInteger(text, revision);
    const auto earlier = static_cast<qsizetype>(EarlierEntryColumns().size());
    for (qsizetype i = 1; i < earlier; ++i) {
        AppendField(text, ColumnKinds()[i], values.value(i));
    }
    AppendText(text, prevHash);
    // The later columns follow only when one holds a value: a version
    // without them reads as it did before they were added.
    const auto all = static_cast<qsizetype>(ColumnKinds().size());
    // For example, a version whose later columns are all null ends at its prev-hash line, byte for
    // byte as before those columns existed, so hashes stored then still verify.
    bool later = false;
    for (qsizetype i = earlier; i < all; ++i) {
        later = later || !IsNull(values.value(i));
    }
    for (qsizetype i = earlier; later && i < all; ++i) {
        AppendField(text, ColumnKinds()[i], values.value(i));
    }
    return text;
}

QString VersionHash(const QString& installationId, std::int64_t changeSeq, std::int64_t revision,
                    const QVariantList& values, const QString& prevHash) {
    return Hex(VersionText(installationId, changeSeq, revision, values, prevHash));
}

QString VersionInsertStatement() {
    return InsertVersion();
}

// At any other step number this does nothing and succeeds. At the chain's first step it writes one
// version per current row, in change_seq order, each linked to the one before it, the first linked
// to kChainStart.
bool StartChain(QSqlDatabase& db, int version, QString& error) {
    if (version != kFirstVersionWithChain) {
        return true;
    }
    QSqlQuery id(db);
    if (!id.exec("SELECT id FROM installation") || !id.next()) {
        error = id.lastError().isValid() ? id.lastError().text()
                                         : QString("the journal file has no installation id");
        return false;
    }
    const QString installation = id.value(0).toString();
    QSqlQuery rows(db);
    rows.setForwardOnly(true);
    QSqlQuery insert(db);
    // The file is at the step that began the chain: it has the earlier
    // columns alone.
    const QStringList columns = EarlierEntryColumns();
    // The error comes from the select if it failed, otherwise from the prepare.
    if (!rows.exec("SELECT " + columns.join(", ") +
                   ", revision, change_seq FROM entries ORDER BY change_seq") ||
        !insert.prepare(InsertVersion(columns))) {
        error = rows.lastError().isValid() ? rows.lastError().text() : insert.lastError().text();
        return false;
    }
    const int count = static_cast<int>(columns.size());
    QString prev = kChainStart;
    while (rows.next()) {
        QVariantList values;
        for (int i = 0; i < count; ++i) {
            values << rows.value(i);
        }
        const std::int64_t revision = rows.value(count).toLongLong();
        const std::int64_t seq = rows.value(count + 1).toLongLong();
        // Only the earlier columns are in values, so VersionText reads the later ones as null and
        // leaves them out: the same text VerifyFile rebuilds once those columns exist but are
        // still null.
        const QString hash = VersionHash(installation, seq, revision, values, prev);
        for (const QVariant& value : values) {
            insert.addBindValue(value);
        }
        insert.addBindValue(static_cast<qlonglong>(revision));
        insert.addBindValue(static_cast<qlonglong>(seq));
        insert.addBindValue(prev);
        insert.addBindValue(hash);
        if (!insert.exec()) {
            error = insert.lastError().text();
            return false;
        }
        prev = hash;
    }
    return true;
}

// Gives one of three forms: the reason a check could not be made, the first break found (with its
// entry and revision when known), or the count of versions and the head hash.
QString ChainCheck::Text() const {
    if (unreadable) {
        return "cannot verify: " + problem;
    }
    if (!fits) {
        return entryId.isEmpty()
                   ? problem
                   : QString("entry %1 revision %2: %3").arg(entryId).arg(revision).arg(problem);
    }
    return QString("verified: %1 versions, chain head %2").arg(versions).arg(head) +
           (started.isEmpty() ? QString() : " (" + started + ")");
}

// Checks the chain itself, then that each current row is its entry's newest kept version, then
// that no version's entry is gone. It stops at the first break.
ChainCheck VerifyFile(QSqlDatabase& db) {
    if (!db.tables().contains("entry_versions")) {
        return Unreadable(
            "the journal keeps no versions of its entries (it was last opened by "
            "an older program)");
    }
    QSqlQuery start(db);
    if (!start.exec("SELECT i.id, c.first_change, c.taken_rows, c.started_utc_ms FROM "
                    "installation i, chain_start c") ||
        !start.next()) {
        return Unreadable(start.lastError().isValid() ? start.lastError().text()
                                                      : QString("the chain's start is missing"));
    }
    const QString installation = start.value(0).toString();
    const std::int64_t firstChange = start.value(1).toLongLong();
    ChainCheck check;
    // A nonzero taken_rows means the chain was seeded from rows already in the file, so the report
    // states when that happened and how many rows were taken.
    if (start.value(2).toLongLong() > 0) {
        check.started =
            QString(
                "the chain starts at %1 with the %2 entries the file held then, "
                "as they stood")
                .arg(QDateTime::fromMSecsSinceEpoch(start.value(3).toLongLong(), Qt::UTC)
                         .toString(Qt::ISODate))
                .arg(start.value(2).toLongLong());
    }

    const int count = static_cast<int>(EntryColumns().size());
    QSqlQuery walk(db);
    walk.setForwardOnly(true);
    // The offsets below take the select list to be EntryColumns().size() wide whether or not the
    // later columns exist. revision is at count, change_seq at count+1, prev_hash at count+2 and
    // hash at count+3.
    if (!walk.exec("SELECT " + EntrySelectList(HasLaterColumns(db, "entry_versions")) +
                   ", revision, change_seq, prev_hash, hash FROM entry_versions ORDER BY "
                   "change_seq")) {
        return Unreadable(walk.lastError().text());
    }
    QString prev = kChainStart;
    std::int64_t prevSeq = 0;
    while (walk.next()) {
        const QVariantList values = ValuesAt(walk, 0);
        const QString id = values.value(0).toString();
        const std::int64_t revision = walk.value(count).toLongLong();
        const std::int64_t seq = walk.value(count + 1).toLongLong();
        const QString linked = walk.value(count + 2).toString();
        const QString hash = walk.value(count + 3).toString();
        // Gaps are allowed up to firstChange, because seeded rows keep their own numbers; after
        // it, each change must be the last one plus 1. For example, with firstChange 10 and
        // changes 3, 7, 10, 11, 13, the check fails at 13, naming change 12.
        if (seq > firstChange && seq != prevSeq + 1) {
            return Misfit(
                check, id, revision,
                QString("missing: the version before it (change %1) is gone").arg(prevSeq + 1));
        }
        // This catches a version that was removed or replaced even when the change numbers run on
        // without a gap.
        if (linked != prev) {
            return Misfit(check, id, revision,
                          QString("missing: the version it follows is not the one kept before "
                                  "it (change %1); one between them is gone or was replaced")
                              .arg(prevSeq));
        }
        // The hash is rebuilt from the stored fields and link, so any edited field, revision or
        // number changes it.
        if (VersionHash(installation, seq, revision, values, linked) != hash) {
            return Misfit(check, id, revision,
                          "hash differs: the version was changed after it was written");
        }
        prev = hash;
        prevSeq = seq;
        ++check.versions;
    }
    check.head = prev;

    // The current rows: each the version its change number names, and that
    // its entry's newest.
    QSqlQuery current(db);
    current.setForwardOnly(true);
    const bool later = HasLaterColumns(db, "entries");
    // Layout: the current row's columns, then its revision at count and change_seq at count+1, the
    // version's change_seq at count+2, the version's columns from count+3, its revision at
    // 2·count+3, and the entry's highest kept revision at 2·count+4. The LEFT JOIN leaves the
    // version's columns null when no version has that change number.
    if (!current.exec("SELECT " + EntrySelectList(later, "e.") +
                      ", e.revision, e.change_seq, v.change_seq, " + EntrySelectList(later, "v.") +
                      ", v.revision, (SELECT MAX(revision) FROM entry_versions w WHERE w.id = "
                      "e.id) FROM entries e LEFT JOIN entry_versions v ON v.change_seq = "
                      "e.change_seq ORDER BY e.change_seq")) {
        return Unreadable(current.lastError().text());
    }
    while (current.next()) {
        const QVariantList row = ValuesAt(current, 0);
        const QString id = row.value(0).toString();
        const std::int64_t revision = current.value(count).toLongLong();
        if (current.value(count + 2).isNull()) {
            return Misfit(check, id, revision,
                          QString("missing: no version of its current row (change %1) is kept")
                              .arg(current.value(count + 1).toLongLong()));
        }
        const QString column = FirstDifference(row, ValuesAt(current, count + 3));
        const std::int64_t versionRevision = current.value(2 * count + 3).toLongLong();
        if (!column.isEmpty() || versionRevision != revision) {
            return Misfit(check, id, revision,
                          "current row differs from its latest version (" +
                              (column.isEmpty() ? QString("revision") : column) + ")");
        }
        // A row can match the version it names and still be stale, if a higher revision of the
        // same entry is kept.
        const std::int64_t newest = current.value(2 * count + 4).toLongLong();
        if (newest != revision) {
            return Misfit(check, id, revision,
                          QString("current row differs from its latest version (revision %1 "
                                  "is kept)")
                              .arg(newest));
        }
    }
    QSqlQuery orphans(db);
    // Versions whose entry has no current row. Only the one whose first change is earliest is
    // reported.
    if (!orphans.exec("SELECT id, MAX(revision) FROM entry_versions v WHERE NOT EXISTS (SELECT 1 "
                      "FROM entries e WHERE e.id = v.id) GROUP BY id ORDER BY MIN(change_seq) "
                      "LIMIT 1")) {
        return Unreadable(orphans.lastError().text());
    }
    if (orphans.next()) {
        return Misfit(check, orphans.value(0).toString(), orphans.value(1).toLongLong(),
                      "missing: its current row is gone from the entries");
    }
    check.fits = true;
    return check;
}

namespace {

// Leads every server select, so the entry's columns follow from index 5. The installation_id is
// cast to text so that it can be compared and hashed as a string.
const char* const kServerVersionColumns =
    "installation_id::text, change_seq, revision, prev_hash, hash";

}  // namespace

// Walks every installation's versions in turn. A version with a null hash is counted but not
// hashed. Links are checked only between consecutive change numbers whose earlier version has a
// hash, so gaps pass here, unlike in VerifyFile. head ends as the last hash seen in the walk's
// order.
ChainCheck VerifyServer(QSqlDatabase& server) {
    QSqlQuery walk(server);
    walk.setForwardOnly(true);
    if (!walk.exec(QString("SELECT %1, %2 FROM entry_versions ORDER BY installation_id, "
                           "change_seq")
                       .arg(kServerVersionColumns,
                            EntrySelectList(HasLaterColumns(server, "entry_versions"))))) {
        return Unreadable(walk.lastError().text());
    }
    ChainCheck check;
    QString installation;
    QString prevHash;
    std::int64_t prevSeq = -1;
    while (walk.next()) {
        const QString owner = walk.value(0).toString();
        const std::int64_t seq = walk.value(1).toLongLong();
        const std::int64_t revision = walk.value(2).toLongLong();
        const QVariant linked = walk.value(3);
        const QVariant hash = walk.value(4);
        const QVariantList values = ValuesAt(walk, 5);
        const QString id = values.value(0).toString();
        // A new installation starts its own chain, so the last change and hash are forgotten.
        if (owner != installation) {
            installation = owner;
            prevHash.clear();
            prevSeq = -1;
        }
        if (!hash.isNull()) {
            if (VersionHash(owner, seq, revision, values, linked.toString()) != hash.toString()) {
                return Misfit(check, id, revision,
                              "hash differs: the server's version was changed after it was "
                              "written");
            }
            if (seq == prevSeq + 1 && !prevHash.isEmpty() && linked.toString() != prevHash) {
                return Misfit(check, id, revision,
                              QString("missing: on the server it does not follow the version "
                                      "before it (change %1)")
                                  .arg(prevSeq));
            }
            check.head = hash.toString();
        }
        // A null hash becomes an empty string here, which skips the link check of the next
        // version.
        prevHash = hash.toString();
        prevSeq = seq;
        ++check.versions;
    }
    check.fits = true;
    return check;
}

// A merge of two walks ordered by change_seq: the server's versions for this file's installation,
// and the file's own. For each server version, the file's walk moves ahead to the first change at
// or above it.
ChainCheck VerifyFileAgainstServer(QSqlDatabase& file, QSqlDatabase& server) {
    QSqlQuery start(file);
    if (!start.exec("SELECT i.id, c.first_change FROM installation i, chain_start c") ||
        !start.next()) {
        return Unreadable(start.lastError().isValid() ? start.lastError().text()
                                                      : QString("the chain's start is missing"));
    }
    const QString installation = start.value(0).toString();
    const std::int64_t firstChange = start.value(1).toLongLong();
    QSqlQuery held(server);
    held.setForwardOnly(true);
    if (!held.prepare(QString("SELECT %1, %2 FROM entry_versions WHERE installation_id = CAST(? "
                              "AS uuid) ORDER BY change_seq")
                          .arg(kServerVersionColumns,
                               EntrySelectList(HasLaterColumns(server, "entry_versions"))))) {
        return Unreadable(held.lastError().text());
    }
    held.addBindValue(installation);
    QSqlQuery kept(file);
    kept.setForwardOnly(true);
    if (!held.exec() || !kept.exec("SELECT change_seq, revision, hash, " +
                                   EntrySelectList(HasLaterColumns(file, "entry_versions")) +
                                   " FROM entry_versions ORDER BY change_seq")) {
        return Unreadable(held.lastError().isValid() ? held.lastError().text()
                                                     : kept.lastError().text());
    }
    ChainCheck check;
    bool more = kept.next();
    while (held.next()) {
        const std::int64_t seq = held.value(1).toLongLong();
        const std::int64_t revision = held.value(2).toLongLong();
        const QVariant hash = held.value(4);
        const QVariantList values = ValuesAt(held, 5);
        const QString id = values.value(0).toString();
        while (more && kept.value(0).toLongLong() < seq) {
            more = kept.next();
        }
        if (!more || kept.value(0).toLongLong() != seq) {
            // A server change that the file lacks is only accepted at or before the chain's first
            // change.
            if (seq <= firstChange) {
                continue;  // written over in the file before it kept versions
            }
            return Misfit(check, id, revision,
                          QString("server differs from file: the server holds change %1, the "
                                  "file has no such version")
                              .arg(seq));
        }
        // In the file's select, change_seq is at 0, revision at 1, hash at 2, and the entry's
        // columns start at 3.
        const QString column = FirstDifference(values, ValuesAt(kept, 3));
        if (!column.isEmpty() || kept.value(1).toLongLong() != revision) {
            return Misfit(check, id, revision,
                          "server differs from file (" +
                              (column.isEmpty() ? QString("revision") : column) + ")");
        }
        // With a null server hash, the fields and revision are still compared, but both hash
        // checks are skipped.
        if (!hash.isNull()) {
            if (hash.toString() != kept.value(2).toString()) {
                return Misfit(check, id, revision,
                              "server differs from file: the server's hash is not the file's");
            }
            // The server version is hashed with the file's installation id and the server's own
            // prev_hash.
            if (VersionHash(installation, seq, revision, values, held.value(3).toString()) !=
                hash.toString()) {
                return Misfit(check, id, revision,
                              "hash differs: the server's version does not match its own hash");
            }
            check.head = hash.toString();
        }
        ++check.versions;
    }
    check.fits = true;
    return check;
}

}  // namespace haldra::journal
