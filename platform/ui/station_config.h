// What the station's administrator decides for every user of the PC, read
// from the station's file alone (Settings::StationValue): a user's own file
// cannot switch a station back to personal use or name the groups that
// hold a role.
//
// Personal (no station file, or [Station] Mode = personal) is the program
// as it always was: one user, no sign-in, no idle lock. Station is a shared
// PC whose users sign in and take roles from their groups.
#pragma once

#include <string>

#include "platform/ui/settings.h"

namespace haldra::ui {

enum class StationMode { Personal, Station };

inline constexpr char kStationSection[] = "Station";
inline constexpr char kStationModeKey[] = "Mode";
inline constexpr char kIdleLockMinutesKey[] = "Idle Lock Minutes";
inline constexpr char kRolesSection[] = "Roles";
inline constexpr char kOperatorGroupKey[] = "Operator Group";
inline constexpr char kProcessEngineerGroupKey[] = "Process Engineer Group";
inline constexpr char kQualityGroupKey[] = "Quality Group";
inline constexpr char kAdministratorGroupKey[] = "Administrator Group";

// A station locks after this long without input unless its file says
// otherwise; a personal PC never does.
inline constexpr int kDefaultIdleLockMinutes = 10;

// The accessible description of a field whose value the station holds.
std::string SetByStationDescription();

class StationConfig {
  public:
    explicit StationConfig(const Settings& settings);

    // A Mode the program does not know counts as station: a typing error
    // in the file must not open what the administrator meant to close.
    StationMode Mode() const { return mode_; }
    // 0: never. Personal mode: always 0. A value that is no whole number
    // of 0 or more gives the default.
    int IdleLockMinutes() const { return idleLockMinutes_; }

    // The groups whose members hold each role; an empty or missing entry
    // gives haldra-operator, haldra-engineer, haldra-quality, haldra-admin.
    const std::string& OperatorGroup() const { return operatorGroup_; }
    const std::string& ProcessEngineerGroup() const { return processEngineerGroup_; }
    const std::string& QualityGroup() const { return qualityGroup_; }
    const std::string& AdministratorGroup() const { return administratorGroup_; }

  private:
    StationMode mode_ = StationMode::Personal;
    int idleLockMinutes_ = 0;
    std::string operatorGroup_;
    std::string processEngineerGroup_;
    std::string qualityGroup_;
    std::string administratorGroup_;
};

}  // namespace haldra::ui
