// Signing an operator in with their own account through PAM: the station's
// service (/etc/pam.d/haldra-control-panel) decides how the password is
// checked (local accounts, the directory, lock-outs) and whether the account
// may sign in now.
//
// SignIn blocks for as long as PAM takes: a directory that does not answer,
// or a module's delay after a wrong password, holds it for seconds. Callers
// run it off the window's thread and hand the result back.
#pragma once

#include <string>
#include <string_view>

namespace haldra::access {

inline constexpr const char* kPamService = "haldra-control-panel";

enum class SignInOutcome {
    SignedIn,
    // The user name is empty, too long or holds control characters; PAM
    // was not asked.
    UnusableUserName,
    // Never says which of the two: that would tell a stranger which names
    // are accounts.
    WrongUserNameOrPassword,
    AccountExpired,
    // Locked, or not allowed to sign in here or now.
    AccountLocked,
    PasswordMustBeChanged,
    // The modules could not check the password: the directory does not
    // answer.
    CannotCheckNow,
    // The service file is missing or broken, or a module it names is.
    NotSetUp,
};

struct SignInResult {
    SignInOutcome outcome = SignInOutcome::NotSetUp;
    // PAM's own words for the code it returned, for the program's log; no
    // secret goes into them. Empty when signed in or PAM was not asked.
    std::string detail;
};

// One plain sentence for the sign-in box.
std::string_view OutcomeMessage(SignInOutcome outcome);

// Empty when user could be an account's name as a keyboard or badge
// scanner types it; otherwise why not, in a sentence.
std::string UserNameProblem(std::string_view user);

// Authenticates user with password through the service, then asks whether
// the account may sign in. An empty password never signs in. password is
// overwritten and emptied before SignIn returns, whatever the outcome; PAM's
// copies are PAM's to wipe. Blocks (see above).
SignInResult SignIn(const std::string& user, std::string& password,
                    const std::string& service = kPamService);

}  // namespace haldra::access
