#include "platform/ui/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <map>
#include <optional>

#include "platform/ui/message_box.h"

namespace haldra::ui {
namespace {

constexpr char kOrganisation[] = "Haldra Control Panel";
constexpr char kFallbackName[] = "haldra-control-panel";
constexpr char kStationFile[] = "/etc/haldra-control-panel/haldra-control-panel.conf";

std::string& StationFileSlot() {
    static std::string path = kStationFile;
    return path;
}

QString ApplicationName(const std::string& requested) {
    if (!requested.empty()) {
        return QString::fromStdString(requested);
    }
    const QString fromApplication = QCoreApplication::applicationName();
    return fromApplication.isEmpty() ? QString::fromLatin1(kFallbackName) : fromApplication;
}

// The file is named here rather than by QSettings' own organisation lookup,
// which caches the configuration directory for the life of the process.
QString SettingsFilePath(const std::string& applicationName) {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + '/' +
           QString::fromLatin1(kOrganisation) + '/' + ApplicationName(applicationName) +
           QStringLiteral(".conf");
}

QString Key(const std::string& section, const std::string& key) {
    return QString::fromStdString(section) + '/' + QString::fromStdString(key);
}

// Something that exists at the path but is no file (a FIFO would block
// the first read for ever, a directory can never be written).
bool IsUsablePath(const QString& path) {
    const QFileInfo info(path);
    return !info.exists() || info.isFile();
}

// A hand-edited value with unquoted commas reads back as a list.
std::string ToText(const QVariant& value) {
    if (value.typeId() == QMetaType::QStringList) {
        return value.toStringList().join(QStringLiteral(", ")).toStdString();
    }
    return value.toString().toStdString();
}

// The file may come to hold password hashes: only its owner reads it. A
// new file is made owner-only before anything is written into it (the
// writer keeps the permissions of the file it replaces).
void MakeOwnerOnly(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    QDir().mkpath(QFileInfo(path).absolutePath());
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
    }
    struct stat status {};
    if (::stat(name.constData(), &status) == 0 && S_ISREG(status.st_mode) &&
        (status.st_mode & 0777) != 0600) {
        ::chmod(name.constData(), 0600);
    }
}

}  // namespace

struct Settings::Impl {
    Impl(const QString& filePath, const QString& stationFilePath) : path(filePath) {
        if (IsUsablePath(path)) {
            store.emplace(path, QSettings::IniFormat);
        } else {
            ReportFailure("The settings file \"" + path.toStdString() +
                              "\" is not a regular file. The program starts with its default "
                              "settings, and changes cannot be saved.",
                          failureReported);
        }
        OpenStation(stationFilePath);
    }

    // No file is a station without settings of its own (a personal PC).
    // One that cannot be read is left out, and one QSettings found damaged
    // holds with what it could read: either way the user hears of it, for
    // the station may be meant to lock things that are now open.
    void OpenStation(const QString& stationPath) {
        const QFileInfo info(stationPath);
        if (!info.exists() && !info.isSymLink()) {
            return;
        }
        const std::string where = "The station's configuration \"" + stationPath.toStdString();
        const std::string tell = " Tell the station's administrator.";
        if (!info.isFile() || !info.isReadable()) {
            ReportFailure(where +
                              "\" cannot be read. The program starts without the station's "
                              "settings." +
                              tell,
                          stationReported);
            return;
        }
        station.emplace(stationPath, QSettings::IniFormat);
        if (station->status() != QSettings::NoError) {
            ReportFailure(where +
                              "\" is damaged. The settings that could be read from it hold; "
                              "others may be missing." +
                              tell,
                          stationReported);
        }
    }

    bool StationHolds(const QString& key) const { return station && station->contains(key); }

    QVariant Value(const QString& key) const {
        if (StationHolds(key)) {
            return station->value(key);
        }
        const auto found = pending.find(key);
        if (found != pending.end()) {
            return found->second;
        }
        return store ? store->value(key) : QVariant();
    }

    // A profile save alone makes dozens of writes, and each write of the
    // file costs as much as the file is long: they wait for Sync.
    bool SetValue(const QString& key, const QVariant& value) {
        if (StationHolds(key)) {
            return false;
        }
        pending[key] = value;
        return true;
    }

    bool Sync(OnFailure onFailure) {
        if (!store) {
            return false;
        }
        if (pending.empty()) {
            return true;
        }
        // QSettings keeps the first error it met for good: only a fresh
        // one tells whether this write went through.
        if (store->status() != QSettings::NoError) {
            store.emplace(path, QSettings::IniFormat);
        }
        std::map<QString, QVariant> before;  // invalid where the key was absent
        for (const auto& [key, value] : pending) {
            before[key] = store->value(key);
            store->setValue(key, value);
        }
        MakeOwnerOnly(path);
        store->sync();
        if (store->status() == QSettings::NoError) {
            pending.clear();
            return true;
        }
        // The changes stay pending; the store goes back to what the file
        // holds, so that a change discarded now is not written later.
        for (const auto& [key, value] : before) {
            if (value.isValid()) {
                store->setValue(key, value);
            } else {
                store->remove(key);
            }
        }
        if (onFailure == OnFailure::TellOnce) {
            ReportFailure("The settings cannot be saved to \"" + path.toStdString() +
                              "\". Changes made now are lost when the program ends.",
                          failureReported);
        }
        return false;
    }

    // Once per store and file: every later write would fail the same way.
    static void ReportFailure(const std::string& text, bool& reported) {
        if (reported) {
            return;
        }
        reported = true;
        ShowMessageBox(nullptr, text, "Warning", Icon::Warning, Buttons::Ok);
    }

    QString path;
    std::optional<QSettings> store;       // as the file holds it; none when the path was refused
    std::map<QString, QVariant> pending;  // written since the last successful Sync
    std::optional<QSettings> station;     // the station's file, read only; none when absent
    bool failureReported = false;
    bool stationReported = false;
};

Settings::Settings(const std::string& applicationName)
    : impl_(std::make_unique<Impl>(SettingsFilePath(applicationName),
                                   QString::fromStdString(StationFileSlot()))) {}

Settings::~Settings() = default;

int Settings::GetProfileInt(const std::string& section, const std::string& key,
                            int defaultValue) const {
    const QVariant value = impl_->Value(Key(section, key));
    bool isInteger = false;
    const int number = value.toString().trimmed().toInt(&isInteger);
    return isInteger ? number : defaultValue;
}

std::string Settings::GetProfileString(const std::string& section, const std::string& key,
                                       const std::string& defaultValue) const {
    const QVariant value = impl_->Value(Key(section, key));
    return value.isValid() ? ToText(value) : defaultValue;
}

bool Settings::WriteProfileInt(const std::string& section, const std::string& key, int value) {
    return impl_->SetValue(Key(section, key), value);
}

bool Settings::WriteProfileString(const std::string& section, const std::string& key,
                                  const std::string& value) {
    return impl_->SetValue(Key(section, key), QString::fromStdString(value));
}

bool Settings::SetByStation(const std::string& section, const std::string& key) const {
    return impl_->StationHolds(Key(section, key));
}

std::optional<std::string> Settings::StationValue(const std::string& section,
                                                  const std::string& key) const {
    const QString name = Key(section, key);
    if (!impl_->StationHolds(name)) {
        return std::nullopt;
    }
    return ToText(impl_->station->value(name));
}

bool Settings::Sync(OnFailure onFailure) {
    return impl_->Sync(onFailure);
}

void Settings::DiscardUnsaved(const std::string& section, const std::string& key) {
    impl_->pending.erase(Key(section, key));
}

std::string Settings::FilePath() const {
    return impl_->path.toStdString();
}

std::string Settings::StationFilePath() {
    return StationFileSlot();
}

void Settings::SetStationFilePathForTesting(const std::string& path) {
    StationFileSlot() = path;
}

}  // namespace haldra::ui
