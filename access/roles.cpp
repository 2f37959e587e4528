#include "access/roles.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace haldra::access {

namespace {

constexpr RoleSet kOperator{Role::Operator};
constexpr RoleSet kEngineer{Role::ProcessEngineer};
constexpr RoleSet kQuality{Role::Quality};
constexpr RoleSet kAdministrator{Role::Administrator};

constexpr RoleSet operator|(RoleSet a, RoleSet b) {
    for (const Role role : kAllRoles) {
        if (b.Has(role)) {
            a.Add(role);
        }
    }
    return a;
}

// Production: what the operator does at the unit every shift.
constexpr RoleSet kProduction = kOperator | kEngineer | kAdministrator;
// Changing how parts are cured: values, profiles.
constexpr RoleSet kProcess = kEngineer | kAdministrator;

struct Row {
    Action action;
    RoleSet roles;
    std::string_view name;
};

// Every action once, in the order of the enum. The administrator may do
// everything: a station needs one account that can always put it right.
constexpr Row kTable[] = {
    // Quality connects to read the unit's status and hours as part of an
    // audit; reading commands nothing.
    {Action::Connect, kProduction | kQuality, "connect to the unit"},
    // Whoever may connect may let the port go again.
    {Action::Disconnect, kProduction | kQuality, "disconnect from the unit"},
    {Action::LampOn, kProduction, "turn the lamp on"},
    // Turning the lamp off is as much a production step as turning it on;
    // quality does not run the lamp at all. The panel's emergency paths
    // (closing the window, losing the link) turn it off without asking.
    {Action::LampOff, kProduction, "turn the lamp off"},
    {Action::Shutter, kProduction, "open or close the shutter"},
    {Action::TimedExposure, kProduction, "start or stop a timed exposure"},
    // The values decide the dose a part gets: the process's to change, not
    // the shift's.
    {Action::SetExposureTime, kProcess, "set the exposure time"},
    {Action::SetSetPoints, kProcess, "change the irradiance set points"},
    {Action::SetIris, kProcess, "set the iris"},
    // A profile is a validated recipe: only those who own the recipe may
    // change it, send it or remove it from the unit.
    {Action::UnlockProfiles, kProcess, "unlock the profiles"},
    {Action::EditProfile, kProcess, "edit a profile"},
    {Action::DownloadProfile, kProcess, "download a profile to the unit"},
    {Action::ClearUnitProfile, kProcess, "clear the profile stored in the unit"},
    // Running a released profile is the operator's daily work.
    {Action::RunProfile, kProduction, "run a profile"},
    {Action::AdministratorSettings, kAdministrator, "change the administrator settings"},
    // The journal is the record quality signs off and the engineer studies;
    // the operator's shift produces it but takes none of it away.
    {Action::ExportJournal, kProcess | kQuality, "export the journal"},
    {Action::PrintJournal, kProcess | kQuality, "print the journal"},
};

constexpr bool TableFollowsTheEnum() {
    if (std::size(kTable) != kAllActions.size()) {
        return false;
    }
    for (std::size_t i = 0; i < kAllActions.size(); ++i) {
        if (kTable[i].action != kAllActions[i] || static_cast<std::size_t>(kAllActions[i]) != i) {
            return false;
        }
    }
    return true;
}
static_assert(TableFollowsTheEnum(), "kTable must list every Action once, in the enum's order");

constexpr bool AdministratorMayDoEverything() {
    return std::all_of(std::begin(kTable), std::end(kTable),
                       [](const Row& row) { return row.roles.Has(Role::Administrator); });
}
static_assert(AdministratorMayDoEverything());

constexpr const Row& RowOf(Action action) {
    return kTable[static_cast<std::size_t>(action)];
}

// "a", "a or b", "a, b or c"; "and" for the roles someone has.
std::string Listed(const std::vector<Role>& roles, std::string_view last) {
    std::string text;
    for (std::size_t i = 0; i < roles.size(); ++i) {
        if (i > 0) {
            text += i + 1 == roles.size() ? last : std::string_view(", ");
        }
        text += RoleName(roles[i]);
    }
    return text;
}

}  // namespace

std::string_view RoleName(Role role) {
    switch (role) {
        case Role::Operator:
            return "operator";
        case Role::ProcessEngineer:
            return "process engineer";
        case Role::Quality:
            return "quality";
        case Role::Administrator:
            return "administrator";
    }
    return "unknown role";
}

std::vector<Role> RoleSet::List() const {
    std::vector<Role> roles;
    for (const Role role : kAllRoles) {
        if (Has(role)) {
            roles.push_back(role);
        }
    }
    return roles;
}

std::string RoleSet::Words() const {
    return Listed(List(), " and ");
}

std::string_view ActionName(Action action) {
    return RowOf(action).name;
}

RoleSet RolesAllowing(Action action) {
    return RowOf(action).roles;
}

bool Allows(RoleSet roles, Action action) {
    const RoleSet allowing = RowOf(action).roles;
    return std::any_of(kAllRoles.begin(), kAllRoles.end(),
                       [&](Role role) { return roles.Has(role) && allowing.Has(role); });
}

std::string WhyNot(RoleSet roles, Action action) {
    if (Allows(roles, action)) {
        return {};
    }
    const std::vector<Role> allowing = RowOf(action).roles.List();
    std::string text = "Needs the " + Listed(allowing, " or ") + " role; ";
    if (roles.empty()) {
        return text + "your account is in none of the role groups.";
    }
    return text + "you are signed in as " + roles.Words() + ".";
}

const std::string& RoleGroups::GroupOf(Role role) const {
    switch (role) {
        case Role::Operator:
            return operatorGroup;
        case Role::ProcessEngineer:
            return processEngineerGroup;
        case Role::Quality:
            return qualityGroup;
        case Role::Administrator:
            break;
    }
    return administratorGroup;
}

std::vector<std::string> SystemGroupsOf(const std::string& user) {
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 1024);
    passwd entry{};
    passwd* found = nullptr;
    int error = 0;
    while ((error = ::getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found)) ==
           ERANGE) {
        buffer.resize(buffer.size() * 2);
    }
    if (error != 0 || found == nullptr) {
        return {};
    }
    const gid_t primary = entry.pw_gid;

    // getgrouplist says how many there are when the room is too small. The
    // kernel takes at most 65536 groups; past that something is wrong.
    int count = 32;
    std::vector<gid_t> ids;
    for (;;) {
        ids.resize(static_cast<std::size_t>(count));
        int room = count;
        if (::getgrouplist(user.c_str(), primary, ids.data(), &room) >= 0) {
            ids.resize(static_cast<std::size_t>(room));
            break;
        }
        if (count >= 65536) {
            return {};
        }
        count = std::min(std::max(room, count * 2), 65536);
    }

    suggested = ::sysconf(_SC_GETGR_R_SIZE_MAX);
    buffer.assign(suggested > 0 ? static_cast<std::size_t>(suggested) : 1024, '\0');
    std::vector<std::string> names;
    for (const gid_t id : ids) {
        group groupEntry{};
        group* groupFound = nullptr;
        while ((error = ::getgrgid_r(id, &groupEntry, buffer.data(), buffer.size(), &groupFound)) ==
               ERANGE) {
            buffer.resize(buffer.size() * 2);
        }
        if (error == 0 && groupFound != nullptr) {
            names.emplace_back(groupEntry.gr_name);
        }
    }
    return names;
}

RoleSet RolesOf(const std::string& user, const RoleGroups& groups, const GroupLookup& lookup) {
    RoleSet roles;
    const std::vector<std::string> names = lookup(user);
    for (const Role role : kAllRoles) {
        const std::string& group = groups.GroupOf(role);
        if (!group.empty() && std::find(names.begin(), names.end(), group) != names.end()) {
            roles.Add(role);
        }
    }
    return roles;
}

}  // namespace haldra::access
