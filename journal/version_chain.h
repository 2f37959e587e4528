// The versions of a journal's entries as a hash chain: each version of an
// entry that an installation writes is kept, never changed, with the
// SHA-256 of its fields and of the version it wrote before it. The table
// entries is only the newest version of each, for fast reading; the
// versions are the record, and VerifyFile / VerifyServer tell whether the
// record still is what was written.
//
// The text a version's hash covers (VersionText) is the one place that
// defines it; a server recomputes it from its columns byte for byte:
//
//   fields, each followed by one line feed (0x0A), in this order:
//     installation_id, change_seq, id, revision, then every column of
//     EarlierEntryColumns() but id in that order, then prev_hash, then,
//     only when one of them is not NULL, the later columns of
//     EntryColumns() in their order (so a version written before they
//     were added keeps its text and its hash);
//   a field is written as
//     -                 NULL
//     i<decimal>        an integer column (BIGINT), e.g. i-60, i0
//     r<16 hex digits>  a DOUBLE PRECISION column: its IEEE 754 binary64
//                       bits, big-endian, lower case (PostgreSQL:
//                       encode(float8send(x), 'hex'))
//     t<n>:<text>       a text column: n its length in UTF-8 bytes, in
//                       decimal, then those bytes (so no text can pass for
//                       a separator);
//   installation_id is the UUID in lower case without braces, prev_hash the
//   predecessor's hash in 64 lower-case hex digits (kChainStart for the
//   first version of a chain).
//
// hash = lower-case hex of SHA-256 over the UTF-8 bytes of that text.
#pragma once

#include <cstdint>
#include <optional>

#include <QByteArray>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariantList>

namespace haldra::journal {

// The predecessor of a chain's first version.
inline const QString kChainStart = QString(64, QChar('0'));

// values: the columns of EntryColumns(), in its order, as bound or read.
QByteArray VersionText(const QString& installationId, std::int64_t changeSeq, std::int64_t revision,
                       const QVariantList& values, const QString& prevHash);
QString VersionHash(const QString& installationId, std::int64_t changeSeq, std::int64_t revision,
                    const QVariantList& values, const QString& prevHash);
// The fields of an entry alone, as VersionText writes them: two rows with
// the same values have the same text whatever their backend's types.
QByteArray FieldsText(const QVariantList& values);

// Adds one version: the values of EntryColumns(), then revision,
// change_seq, prev_hash and hash.
QString VersionInsertStatement();
// Takes the rows a file holds as the first versions of its chain, in the
// order they were written (their earlier versions were written over before
// the file kept versions; chain_start says so). Inside the schema step's
// transaction (a StepHook: does nothing for other versions).
bool StartChain(QSqlDatabase& db, int version, QString& error);

// What a check of the record found: either all fits, or the first version
// that does not.
struct ChainCheck {
    bool fits = false;
    std::int64_t versions = 0;
    QString head;  // the hash of the newest version
    // When it does not fit: the entry and its revision (empty and 0 when
    // not known), and what is wrong in words.
    QString entryId;
    std::int64_t revision = 0;
    QString problem;
    // How the file's chain began (when it kept versions only from a later
    // program on), in words; empty for a file that had them from its start.
    QString started;
    // The check could not be made: problem says why.
    bool unreadable = false;

    // "verified: N versions, chain head …" or "entry X revision R: …".
    QString Text() const;
};

// Walks the file's chain: every hash recomputed, every link to the version
// before it, no change missing, and each entries row the same as its latest
// version.
ChainCheck VerifyFile(QSqlDatabase& db);
// Every installation's versions on a server: every hash recomputed from
// the server's columns and linked to the version the server holds before
// it. Versions sent by programs that kept no chain carry no hash and are
// counted only.
ChainCheck VerifyServer(QSqlDatabase& server);
// The file against the server: every version the server holds of the
// file's installation is the file's, and the server's newest one is in the
// file's chain. Run after VerifyFile found the file sound.
ChainCheck VerifyFileAgainstServer(QSqlDatabase& file, QSqlDatabase& server);

}  // namespace haldra::journal
