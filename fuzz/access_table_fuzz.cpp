// The table of actions against roles held to what must stay true however
// it is edited: no roles allow nothing, a set of roles may do what any one
// of them may, a refusal always comes with its reason and a permission
// never does, a further role never takes an action away, and the operator
// alone never changes the recipe or the station. The same bytes, read as
// lines, are the groups of an account: each role found must come from a
// line naming its group.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "access/roles.h"
#include "fuzz/check.h"

namespace haldra::fuzz {
namespace {

using access::Action;
using access::kAllActions;
using access::kAllRoles;
using access::Role;
using access::RoleSet;

RoleSet RolesFromBits(std::uint8_t bits) {
    RoleSet roles;
    for (const Role role : kAllRoles) {
        if ((bits & (1U << static_cast<unsigned>(role))) != 0) {
            roles.Add(role);
        }
    }
    return roles;
}

std::string Described(RoleSet roles, Action action) {
    return "{" + roles.Words() + "} and \"" + std::string(access::ActionName(action)) + "\"";
}

void CheckTable(RoleSet roles, Action action) {
    const bool allowed = access::Allows(roles, action);
    if (roles.empty()) {
        Require(!allowed, [&] { return "no roles allow " + Described(roles, action); });
    }

    bool anyAllows = false;
    for (const Role role : roles.List()) {
        anyAllows = anyAllows || access::Allows(RoleSet{role}, action);
    }
    Require(allowed == anyAllows, [&] {
        return Described(roles, action) + ": the set says " + (allowed ? "yes" : "no") +
               ", its roles alone say " + (anyAllows ? "yes" : "no");
    });

    const std::string why = access::WhyNot(roles, action);
    Require(why.empty() == allowed, [&] {
        return Described(roles, action) + ": allowed " + (allowed ? "yes" : "no") +
               " with the reason " + Quoted(why);
    });
    Require(why.empty() || (why.back() == '.' && why.find(roles.Words()) != std::string::npos),
            [&] { return Described(roles, action) + ": the reason " + Quoted(why); });

    for (const Role more : kAllRoles) {
        RoleSet bigger = roles;
        bigger.Add(more);
        Require(!allowed || access::Allows(bigger, action), [&] {
            return "adding " + std::string(access::RoleName(more)) + " to " +
                   Described(roles, action) + " takes the action away";
        });
    }

    if (roles == RoleSet{Role::Operator}) {
        const bool recipeOrStation =
            action == Action::AdministratorSettings || action == Action::UnlockProfiles ||
            action == Action::EditProfile || action == Action::ClearUnitProfile;
        Require(!(recipeOrStation && allowed),
                [&] { return "the operator alone may " + Described(roles, action); });
    }
}

void CheckGroups(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    const access::RoleGroups groups;
    const RoleSet roles =
        access::RolesOf("anyone", groups, [&](const std::string&) { return lines; });
    for (const Role role : kAllRoles) {
        const bool named =
            std::find(lines.begin(), lines.end(), groups.GroupOf(role)) != lines.end();
        Require(roles.Has(role) == named, [&] {
            return "groups " + Quoted(text) + " give " + std::string(access::RoleName(role)) +
                   (named ? " no " : " ") + "role";
        });
    }
}

}  // namespace
}  // namespace haldra::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace haldra::fuzz;
    // Each pair of bytes: the roles (the low four bits), then the action.
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        const RoleSet roles = RolesFromBits(data[i]);
        const Action action = kAllActions[data[i + 1] % kAllActions.size()];
        CheckTable(roles, action);
    }
    CheckGroups(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
