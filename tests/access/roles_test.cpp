/*
 * Checks the access rules: which single role may take each action, that several roles together may
 * do what any one of them may, how WhyNot explains a refusal, and how RolesOf turns an account's
 * groups into roles through an injected group lookup. The expected table is kept apart from the
 * rules themselves, and the last test reads the real user and group database for the account
 * running the tests.
 */
#include "access/roles.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>

namespace haldra::access {
namespace {

// Who may do what, written out again by hand: a change to the table must
// be a change here too.
struct Expected {
    Action action;
    bool operatorMay;
    bool engineerMay;
    bool qualityMay;
    bool administratorMay;
};

// clang-format off
constexpr Expected kExpected[] = {
    //                               operator engineer quality administrator
    {Action::Connect,                   true,  true,  true,  true},
    {Action::Disconnect,                true,  true,  true,  true},
    {Action::LampOn,                    true,  true,  false, true},
    {Action::LampOff,                   true,  true,  false, true},
    {Action::Shutter,                   true,  true,  false, true},
    {Action::TimedExposure,             true,  true,  false, true},
    {Action::SetExposureTime,           false, true,  false, true},
    {Action::SetSetPoints,              false, true,  false, true},
    {Action::SetIris,                   false, true,  false, true},
    {Action::UnlockProfiles,            false, true,  false, true},
    {Action::EditProfile,               false, true,  false, true},
    {Action::DownloadProfile,           false, true,  false, true},
    {Action::ClearUnitProfile,          false, true,  false, true},
    {Action::RunProfile,                true,  true,  false, true},
    {Action::AdministratorSettings,     false, false, false, true},
    {Action::ExportJournal,             false, true,  true,  true},
    {Action::PrintJournal,              false, true,  true,  true},
};
// clang-format on

TEST(RolesTest, EachRoleMayDoWhatTheTableSays) {
    // Collects the actions the table covers, so that an action in kAllActions without a row fails
    // the size check at the end; a duplicated row also shrinks the set and fails it.
    std::set<Action> covered;
    for (const Expected& row : kExpected) {
        covered.insert(row.action);
        const std::map<Role, bool> may = {{Role::Operator, row.operatorMay},
                                          {Role::ProcessEngineer, row.engineerMay},
                                          {Role::Quality, row.qualityMay},
                                          {Role::Administrator, row.administratorMay}};
        for (const auto& [role, allowed] : may) {
            // Each role is tested alone, so a row checks one column without help from another
            // role.
            EXPECT_EQ(Allows(RoleSet{role}, row.action), allowed)
                << RoleName(role) << " may " << (allowed ? "" : "not ") << ActionName(row.action);
        }
        // An empty role set, as for an account in no role group, is refused every action.
        EXPECT_FALSE(Allows(RoleSet{}, row.action)) << ActionName(row.action);
    }
    EXPECT_EQ(covered.size(), kAllActions.size()) << "an action is missing from kExpected";
}

// The expected answers follow from kExpected: operator plus quality may export the journal through
// quality and turn the lamp on through operator, but neither role may edit a profile.
TEST(RolesTest, SeveralRolesMayDoWhatAnyOfThemMay) {
    struct Case {
        RoleSet roles;
        Action action;
        bool allowed;
    };
    const Case cases[] = {
        {{Role::Operator, Role::Quality}, Action::ExportJournal, true},
        {{Role::Operator, Role::Quality}, Action::LampOn, true},
        {{Role::Operator, Role::Quality}, Action::EditProfile, false},
        {{Role::Quality, Role::ProcessEngineer}, Action::ClearUnitProfile, true},
        {{Role::Operator, Role::ProcessEngineer, Role::Quality},
         Action::AdministratorSettings,
         false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Allows(c.roles, c.action), c.allowed)
            << c.roles.Words() << ": " << ActionName(c.action);
    }
}

// The roles able to act are listed in the order operator, process engineer, administrator, joined
// by commas and a final "or"; the roles held are joined by "and"; an allowed action gives an empty
// string.
TEST(RolesTest, WhyNotNamesTheRolesNeededAndTheOnesHeld) {
    EXPECT_EQ(WhyNot(RoleSet{Role::Operator}, Action::SetIris),
              "Needs the process engineer or administrator role; you are signed in as "
              "operator.");
    EXPECT_EQ(WhyNot(RoleSet{Role::Operator, Role::Quality}, Action::AdministratorSettings),
              "Needs the administrator role; you are signed in as operator and quality.");
    EXPECT_EQ(WhyNot(RoleSet{}, Action::RunProfile),
              "Needs the operator, process engineer or administrator role; your account is in "
              "none of the role groups.");
    EXPECT_EQ(WhyNot(RoleSet{Role::Quality}, Action::PrintJournal), "");
    for (const Action action : kAllActions) {
        EXPECT_FALSE(ActionName(action).empty());
    }
}

// Groups come from the lookup handed to RolesOf, so these accounts need not exist on the machine;
// an unknown one gets no groups and so no roles.
TEST(RolesTest, RolesComeFromTheAccountsGroups) {
    const std::map<std::string, std::vector<std::string>> accounts = {
        {"olga", {"olga", "users", "haldra-operator"}},
        {"erik", {"erik", "haldra-engineer", "haldra-quality"}},
        {"root", {"root"}},
        {"ada", {"haldra-admin"}},  // the primary group counts as the others do
    };
    const GroupLookup lookup = [&](const std::string& user) {
        const auto found = accounts.find(user);
        return found != accounts.end() ? found->second : std::vector<std::string>{};
    };
    struct Case {
        std::string user;
        RoleGroups groups;
        RoleSet roles;
    };
    // Only three group names change: the process engineer group keeps its default, so the second
    // account stays an engineer, and an empty quality group name makes nobody quality.
    RoleGroups renamed;
    renamed.operatorGroup = "line-1";
    renamed.qualityGroup = "";  // nobody is quality at this station
    // This is the first account's own group, so that account becomes administrator and, with the
    // operator group renamed, is no longer operator.
    renamed.administratorGroup = "olga";
    const Case cases[] = {
        {"olga", {}, {Role::Operator}},
        {"erik", {}, {Role::ProcessEngineer, Role::Quality}},
        {"root", {}, {}},  // no role group, no roles: root is not an administrator here
        {"ada", {}, {Role::Administrator}},
        {"nobody-known", {}, {}},
        {"olga", renamed, {Role::Administrator}},
        {"erik", renamed, {Role::ProcessEngineer}},
    };
    for (const Case& c : cases) {
        // RolesOf runs a second time only to print what it found when the comparison fails.
        EXPECT_EQ(RolesOf(c.user, c.groups, lookup), c.roles)
            << c.user << " has " << RolesOf(c.user, c.groups, lookup).Words();
    }
}

// Looks up the running account's primary group directly and expects SystemGroupsOf to include its
// name; a name with no account gets an empty list.
TEST(RolesTest, SystemGroupsOfAnAccountHoldItsPrimaryGroup) {
    const passwd* self = ::getpwuid(::getuid());
    ASSERT_NE(self, nullptr);
    const group* primary = ::getgrgid(self->pw_gid);
    ASSERT_NE(primary, nullptr);
    const auto names = SystemGroupsOf(self->pw_name);
    EXPECT_NE(std::find(names.begin(), names.end(), primary->gr_name), names.end());
    EXPECT_TRUE(SystemGroupsOf("haldra-no-such-account").empty());
}

}  // namespace
}  // namespace haldra::access
