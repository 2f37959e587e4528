// Who may do what at a station: the roles an operator's account gives them,
// the actions of the panel, and the one table of actions against roles. The
// panel greys out what the table refuses and says why with WhyNot; the unit
// session asks the same table before it sends a command, so that no window
// alone stands between an account and the lamp.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace haldra::access {

enum class Role : std::uint8_t { Operator, ProcessEngineer, Quality, Administrator };
inline constexpr std::array<Role, 4> kAllRoles = {Role::Operator, Role::ProcessEngineer,
                                                  Role::Quality, Role::Administrator};

// "operator", "process engineer", "quality", "administrator": the words a
// sentence, the journal and the sign-in box use for a role.
std::string_view RoleName(Role role);

// Roles in the order of kAllRoles.
class RoleSet {
  public:
    constexpr RoleSet() = default;
    constexpr RoleSet(std::initializer_list<Role> roles) {
        for (const Role role : roles) {
            Add(role);
        }
    }

    constexpr bool Has(Role role) const { return (bits_ & Bit(role)) != 0; }
    constexpr void Add(Role role) { bits_ = static_cast<std::uint8_t>(bits_ | Bit(role)); }
    constexpr bool empty() const { return bits_ == 0; }
    std::vector<Role> List() const;
    // "operator", "operator and quality", "operator, quality and
    // administrator"; empty for the empty set.
    std::string Words() const;

    constexpr bool operator==(const RoleSet&) const = default;

  private:
    static constexpr std::uint8_t Bit(Role role) {
        return static_cast<std::uint8_t>(1U << static_cast<unsigned>(role));
    }
    std::uint8_t bits_ = 0;
};

// Everything the panel, the unit session or the command-line tool does on
// someone's behalf that a role may be refused.
enum class Action : std::uint8_t {
    Connect,
    Disconnect,
    LampOn,
    LampOff,
    Shutter,        // open or close it by hand
    TimedExposure,  // start or stop one exposure of the set time
    SetExposureTime,
    SetSetPoints,  // the irradiance set points
    SetIris,
    UnlockProfiles,    // lift the lock on the profile table to change it
    EditProfile,       // change, open or save a profile's steps
    DownloadProfile,   // send a profile to the unit
    ClearUnitProfile,  // remove the profile stored in the unit
    RunProfile,
    AdministratorSettings,
    ExportJournal,
    PrintJournal,
};
inline constexpr std::array<Action, 17> kAllActions = {
    Action::Connect,          Action::Disconnect,   Action::LampOn,
    Action::LampOff,          Action::Shutter,      Action::TimedExposure,
    Action::SetExposureTime,  Action::SetSetPoints, Action::SetIris,
    Action::UnlockProfiles,   Action::EditProfile,  Action::DownloadProfile,
    Action::ClearUnitProfile, Action::RunProfile,   Action::AdministratorSettings,
    Action::ExportJournal,    Action::PrintJournal,
};

// "connect to the unit", "turn the lamp on", ...: an infinitive a sentence
// or the journal's "refused: ..." can take as it is.
std::string_view ActionName(Action action);

// The roles that may do an action on their own.
RoleSet RolesAllowing(Action action);

// Whether any of the roles may do the action. No roles allow nothing.
bool Allows(RoleSet roles, Action action);

// Empty when the roles allow the action; otherwise one sentence for the
// accessible description and tooltip of the control that does it: "Needs
// the process engineer or administrator role; you are signed in as
// operator." The caller says "sign in first" itself when nobody is signed
// in: an empty set here is an account in none of the role groups.
std::string WhyNot(RoleSet roles, Action action);

// The groups that give the roles, as the station's configuration names
// them ([Roles] in haldra-control-panel.conf).
struct RoleGroups {
    std::string operatorGroup = "haldra-operator";
    std::string processEngineerGroup = "haldra-engineer";
    std::string qualityGroup = "haldra-quality";
    std::string administratorGroup = "haldra-admin";

    const std::string& GroupOf(Role role) const;
};

// The names of all groups an account is in, its primary group included;
// nothing for an account that does not exist.
using GroupLookup = std::function<std::vector<std::string>(const std::string& user)>;

// The system's answer (getpwnam_r and getgrouplist, so that directory
// accounts count as local ones do). Blocks while a directory answers.
std::vector<std::string> SystemGroupsOf(const std::string& user);

// The roles the account's groups give. An account in none of the groups,
// or unknown, has no roles. An empty group name in groups gives no role.
RoleSet RolesOf(const std::string& user, const RoleGroups& groups,
                const GroupLookup& lookup = SystemGroupsOf);

}  // namespace haldra::access
