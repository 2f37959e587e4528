#include "platform/ui/settings.h"

#include <QCoreApplication>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>

namespace haldra::ui {
namespace {

constexpr char kOrganisation[] = "Haldra Control Panel";
constexpr char kFallbackName[] = "haldra-control-panel";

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

}  // namespace

struct Settings::Impl {
    explicit Impl(const QString& path) : store(path, QSettings::IniFormat) {}
    QSettings store;
};

Settings::Settings(const std::string& applicationName)
    : impl_(std::make_unique<Impl>(SettingsFilePath(applicationName))) {}

Settings::~Settings() = default;

int Settings::GetProfileInt(const std::string& section, const std::string& key,
                            int defaultValue) const {
    const QVariant value = impl_->store.value(Key(section, key));
    bool isInteger = false;
    const int number = value.toString().trimmed().toInt(&isInteger);
    return isInteger ? number : defaultValue;
}

std::string Settings::GetProfileString(const std::string& section, const std::string& key,
                                       const std::string& defaultValue) const {
    const QVariant value = impl_->store.value(Key(section, key));
    if (!value.isValid()) {
        return defaultValue;
    }
    // A hand-edited value with unquoted commas reads back as a list.
    if (value.typeId() == QMetaType::QStringList) {
        return value.toStringList().join(QStringLiteral(", ")).toStdString();
    }
    return value.toString().toStdString();
}

void Settings::WriteProfileInt(const std::string& section, const std::string& key, int value) {
    impl_->store.setValue(Key(section, key), value);
}

void Settings::WriteProfileString(const std::string& section, const std::string& key,
                                  const std::string& value) {
    impl_->store.setValue(Key(section, key), QString::fromStdString(value));
}

void Settings::Sync() {
    impl_->store.sync();
}

std::string Settings::FilePath() const {
    return impl_->store.fileName().toStdString();
}

}  // namespace haldra::ui
