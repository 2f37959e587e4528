/*
 * Builds the station settings from the station file alone. Each role's group name comes from the
 * Roles section and falls back to a fixed default when it is missing or blank. The mode switches
 * from personal to station for any Mode text other than empty or "personal", and only then is an
 * idle-lock time read.
 */
#include "platform/ui/station_config.h"

#include <QString>

namespace haldra::ui {
namespace {

QString Trimmed(const std::optional<std::string>& value) {
    return value ? QString::fromStdString(*value).trimmed() : QString();
}

// The value is trimmed first, so an entry of only spaces counts as missing; for example, "   " for
// the operator group gives "haldra-operator".
std::string GroupName(const Settings& settings, const char* key, const char* defaultName) {
    const QString name = Trimmed(settings.StationValue(kRolesSection, key));
    return name.isEmpty() ? std::string(defaultName) : name.toStdString();
}

}  // namespace

std::string SetByStationDescription() {
    return "Set by the station (" + Settings::StationFilePath() + ")";
}

StationConfig::StationConfig(const Settings& settings)
    : operatorGroup_(GroupName(settings, kOperatorGroupKey, "haldra-operator")),
      processEngineerGroup_(GroupName(settings, kProcessEngineerGroupKey, "haldra-engineer")),
      qualityGroup_(GroupName(settings, kQualityGroupKey, "haldra-quality")),
      administratorGroup_(GroupName(settings, kAdministratorGroupKey, "haldra-admin")) {
    const QString mode = Trimmed(settings.StationValue(kStationSection, kStationModeKey));
    // Returning here leaves mode_ Personal and idleLockMinutes_ 0. "PERSONAL" matches too, but a
    // misspelling such as "persnal" falls through to station mode.
    if (mode.isEmpty() || mode.compare(QStringLiteral("personal"), Qt::CaseInsensitive) == 0) {
        return;
    }
    mode_ = StationMode::Station;
    bool isNumber = false;
    const int minutes =
        Trimmed(settings.StationValue(kStationSection, kIdleLockMinutesKey)).toInt(&isNumber);
    // "15" gives 15 and "0" gives 0, which means never lock. "-5", "ten" or a missing key make
    // toInt fail or go negative, so they give kDefaultIdleLockMinutes.
    idleLockMinutes_ = isNumber && minutes >= 0 ? minutes : kDefaultIdleLockMinutes;
}

}  // namespace haldra::ui
