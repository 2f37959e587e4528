#include "journal/held_rows.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSqlField>
#include <QSqlRecord>

#include "journal/entry_sql.h"
#include "journal/schema.h"

namespace haldra::journal {

namespace {

QString Errno() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

QString AbsoluteJournal(const QString& path) {
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// Names a journal in file names: held rows are only ever taken back into
// the journal they were meant for.
QString JournalKey(const QString& journalPath) {
    return QString::fromLatin1(
        QCryptographicHash::hash(AbsoluteJournal(journalPath).toUtf8(), QCryptographicHash::Sha256)
            .toHex()
            .left(16));
}

// The folder exists, is a folder (not a link to one) and is this user's:
// in a shared place such as /var/tmp another user could otherwise make it
// first and feed rows into this user's journal.
bool OwnFolder(const QString& folder, bool make, QString& error) {
    const QByteArray native = QFile::encodeName(folder);
    if (make) {
        const QFileInfo info(folder);
        if (!QDir().mkpath(info.absolutePath())) {
            error = folder + ": its folder cannot be made";
            return false;
        }
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
            error = folder + ": " + Errno();
            return false;
        }
    }
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0) {
        error = folder + ": " + Errno();
        return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        error = folder + ": not a folder of this user's own";
        return false;
    }
    return true;
}

bool SyncFolder(const QString& folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

// Gives the finished part its name, never taking one in use: a held file
// written over would lose the rows in it. The name given, or empty.
QString Publish(const QByteArray& part, const QString& folder, const QString& stem,
                const QString& extension) {
    for (int n = 0; n < 1000; ++n) {
        const QString target =
            folder + '/' + stem + (n == 0 ? QString() : '-' + QString::number(n)) + extension;
        const QByteArray native = QFile::encodeName(target);
        if (::link(part.constData(), native.constData()) == 0) {
            ::unlink(part.constData());
            return target;
        }
        if (errno == EEXIST) {
            continue;
        }
        // A file system without hard links: the same, less strictly.
        if (!QFileInfo::exists(target) && ::rename(part.constData(), native.constData()) == 0) {
            return target;
        }
        return {};
    }
    errno = EEXIST;
    return {};
}

// Writes bytes to a new file named stem and extension in folder, whole or
// not at all, on the disk when it returns; its path, or empty with error.
QString WriteWhole(const QString& folder, const QString& stem, const QString& extension,
                   const QByteArray& bytes, QString& error) {
    const QString part = folder + "/." + stem + extension + ".part";
    const QByteArray partName = QFile::encodeName(part);
    const int fd = ::open(partName.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = part + ": " + Errno();
        return {};
    }
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    bool ok = true;
    while (ok && left > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        ok = n > 0;
        if (ok) {
            data += n;
            left -= n;
        }
    }
    ok = ok && ::fsync(fd) == 0;
    if (!ok) {
        error = part + ": " + Errno();
    }
    if (::close(fd) != 0 && ok) {
        error = part + ": " + Errno();
        ok = false;
    }
    QString written;
    if (ok) {
        written = Publish(partName, folder, stem, extension);
        if (written.isEmpty()) {
            error = folder + '/' + stem + extension + ": " + Errno();
            ok = false;
        }
    }
    if (!ok) {
        ::unlink(partName.constData());
        return {};
    }
    // The new name is on the disk only once the folder is.
    if (!SyncFolder(folder)) {
        error = folder + ": " + Errno();
        return {};
    }
    return written;
}

QJsonValue JsonOf(const QVariant& value) {
    if (value.isNull()) {
        return QJsonValue(QJsonValue::Null);
    }
    switch (value.typeId()) {
        case QMetaType::Double:
            return value.toDouble();
        case QMetaType::LongLong:
        case QMetaType::Int:
            return QJsonValue(value.toLongLong());
        default:
            return value.toString();
    }
}

QVariant VariantOf(const QJsonValue& value) {
    if (value.isNull() || value.isUndefined()) {
        return {};
    }
    // Whole numbers come back as whole numbers, others as doubles.
    return value.toVariant();
}

QJsonObject EntryJson(const Entry& entry) {
    const QStringList columns = EntryColumns();
    const QVariantList values = EntryValues(entry);
    QJsonObject object;
    for (qsizetype i = 0; i < columns.size(); ++i) {
        object.insert(columns[i], JsonOf(values[i]));
    }
    return object;
}

Entry EntryOfJson(const QJsonObject& object) {
    // Every column is in the record, so that a row held by an older
    // program, without a newer column, reads as that column empty.
    QSqlRecord record;
    for (const QString& column : EntryColumns()) {
        QSqlField field(column);
        field.setValue(VariantOf(object.value(column)));
        record.append(field);
    }
    return EntryFromRecord(record);
}

QByteArray Line(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

// The files in folder whose names start with prefix.
QStringList FilesStartingWith(const QString& folder, const QString& prefix) {
    QString ignored;
    if (!QFileInfo(folder).exists() || !OwnFolder(folder, false, ignored)) {
        return {};
    }
    QStringList files;
    for (const QString& name : QDir(folder).entryList({prefix + '*'}, QDir::Files)) {
        files << folder + '/' + name;
    }
    return files;
}

}  // namespace

QJsonObject HeldRowJson(const HeldRow& row) {
    if (const auto* entry = std::get_if<Entry>(&row)) {
        return {{"entry", EntryJson(*entry)}};
    }
    const auto& profile = std::get<StoredProfile>(row);
    return {{"profile", QJsonObject{{"id", QString::fromStdString(profile.id)},
                                    {"text", QString::fromStdString(profile.text)}}}};
}

std::optional<HeldRow> HeldRowOfJson(const QJsonObject& object) {
    if (object.value("entry").isObject()) {
        return EntryOfJson(object.value("entry").toObject());
    }
    if (object.value("profile").isObject()) {
        const QJsonObject profile = object.value("profile").toObject();
        return StoredProfile{profile.value("id").toString().toStdString(),
                             profile.value("text").toString().toStdString()};
    }
    return std::nullopt;
}

QStringList DefaultHoldFolders() {
    QString stateHome = qEnvironmentVariable("XDG_STATE_HOME");
    if (stateHome.isEmpty() || !QDir::isAbsolutePath(stateHome)) {
        stateHome = QDir::homePath() + "/.local/state";
    }
    return {stateHome + "/Haldra Control Panel/held journal records",
            QString("/var/tmp/haldra-control-panel-%1").arg(::getuid())};
}

QString HoldRows(const QStringList& folders, const QString& journalPath, std::int64_t utcMs,
                 const QString& problem, const std::vector<HeldRow>& rows, QString& error) {
    QByteArray bytes = Line({{"journal", AbsoluteJournal(journalPath)},
                             {"held_utc_ms", QJsonValue(static_cast<qint64>(utcMs))},
                             {"problem", problem},
                             {"rows", QJsonValue(static_cast<qint64>(rows.size()))}});
    for (const HeldRow& row : rows) {
        bytes += Line(HeldRowJson(row));
    }
    const QString stem =
        QString("held-%1-%2-%3").arg(JournalKey(journalPath)).arg(utcMs).arg(::getpid());
    QStringList problems;
    for (const QString& folder : folders) {
        QString why;
        if (OwnFolder(folder, true, why)) {
            const QString written = WriteWhole(folder, stem, ".jsonl", bytes, why);
            if (!written.isEmpty()) {
                return written;
            }
        }
        problems << why;
    }
    error = folders.isEmpty() ? QString("no folder to keep them in") : problems.join("; ");
    return {};
}

QString NoteLost(const QStringList& folders, const QString& journalPath, std::int64_t utcMs,
                 std::uint64_t count) {
    const QString name =
        QString("lost-%1-%2-%3-").arg(JournalKey(journalPath)).arg(utcMs).arg(count);
    for (const QString& folder : folders) {
        QString ignored;
        if (!OwnFolder(folder, true, ignored)) {
            continue;
        }
        // The name ends with the process, then a number, so that notes of
        // one moment are told apart and none is taken for another.
        for (int n = 0; n < 1000; ++n) {
            const QString note = folder + '/' + name + QString::number(::getpid()) +
                                 (n == 0 ? QString() : '.' + QString::number(n));
            const int fd = ::open(QFile::encodeName(note).constData(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0 && errno == EEXIST) {
                continue;
            }
            if (fd < 0) {
                break;
            }
            ::close(fd);
            if (SyncFolder(folder)) {
                return note;
            }
            break;
        }
    }
    return {};
}

std::vector<HeldFile> ReadHeldFiles(const QStringList& folders, const QString& journalPath) {
    const QString journal = AbsoluteJournal(journalPath);
    std::vector<HeldFile> held;
    for (const QString& folder : folders) {
        for (const QString& path :
             FilesStartingWith(folder, "held-" + JournalKey(journalPath) + '-')) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) {
                continue;
            }
            const QJsonObject head = QJsonDocument::fromJson(file.readLine()).object();
            if (head.value("journal").toString() != journal) {
                continue;  // another journal's that happens to share the key
            }
            HeldFile each;
            each.file = path;
            each.heldUtcMs = head.value("held_utc_ms").toInteger();
            each.problem = head.value("problem").toString();
            while (!file.atEnd()) {
                const QByteArray line = file.readLine().trimmed();
                if (line.isEmpty()) {
                    continue;
                }
                std::optional<HeldRow> row = HeldRowOfJson(QJsonDocument::fromJson(line).object());
                if (row) {
                    each.rows.push_back(std::move(*row));
                } else {
                    ++each.unreadable;
                }
            }
            // A file cut short (it should not be, being renamed into place
            // whole) still tells how many rows it was meant to hold.
            const auto meant = static_cast<std::size_t>(head.value("rows").toInteger());
            if (meant > each.rows.size() + each.unreadable) {
                each.unreadable = meant - each.rows.size();
            }
            held.push_back(std::move(each));
        }
    }
    std::sort(held.begin(), held.end(),
              [](const HeldFile& a, const HeldFile& b) { return a.heldUtcMs < b.heldUtcMs; });
    return held;
}

std::vector<LostNote> ReadLostNotes(const QStringList& folders, const QString& journalPath) {
    std::vector<LostNote> notes;
    for (const QString& folder : folders) {
        for (const QString& path :
             FilesStartingWith(folder, "lost-" + JournalKey(journalPath) + '-')) {
            // lost-<key>-<time>-<count>-<process>
            const QStringList parts = QFileInfo(path).fileName().split('-');
            bool timeRead = false;
            bool countRead = false;
            LostNote note;
            note.file = path;
            if (parts.size() == 5) {
                note.lostUtcMs = parts[2].toLongLong(&timeRead);
                note.count = parts[3].toULongLong(&countRead);
            }
            if (timeRead && countRead) {
                notes.push_back(note);
            }
        }
    }
    std::sort(notes.begin(), notes.end(),
              [](const LostNote& a, const LostNote& b) { return a.lostUtcMs < b.lostUtcMs; });
    return notes;
}

}  // namespace haldra::journal
