// Runs under pam_wrapper (see CMakeLists.txt): the services named here are
// files of the build's pam.d folder, the accounts lines of its passdb.
#include "access/pam_sign_in.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>

// Read by the sanitized builds' leak check. libpam leaves behind the
// handlers it began to load when pam_start finds no service file and no
// "other" to fall back to (the missing service below); pam_start has then
// freed the handle and there is nothing left to end. Only leaks made under
// pam_start are let through: the conversation's answers are never made
// there.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:pam_start\n";
}

namespace haldra::access {

// For gtest's messages.
void PrintTo(SignInOutcome outcome, std::ostream* out) {
    *out << OutcomeMessage(outcome);
}

namespace {

class SignInTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* wrapped = std::getenv("PAM_WRAPPER");
        const char* services = std::getenv("PAM_WRAPPER_SERVICE_DIR");
        if (wrapped == nullptr || std::string(wrapped) != "1" || services == nullptr) {
            FAIL() << "run through ctest: without pam_wrapper these tests would ask the "
                      "machine's own accounts";
        }
    }
};

TEST_F(SignInTest, TellsEachOutcomeApart) {
    struct Case {
        const char* what;
        std::string service;
        std::string user;
        std::string password;
        SignInOutcome outcome;
    };
    const std::string control = "haldra-control-panel";
    const Case cases[] = {
        {"right password", control, "anna", "secret", SignInOutcome::SignedIn},
        {"wrong password", control, "anna", "Secret", SignInOutcome::WrongUserNameOrPassword},
        {"unknown user", control, "nobody", "secret", SignInOutcome::WrongUserNameOrPassword},
        {"empty password", control, "anna", "", SignInOutcome::WrongUserNameOrPassword},
        {"empty user name", control, "", "secret", SignInOutcome::UnusableUserName},
        {"scanner's line end", control, "anna\n", "secret", SignInOutcome::UnusableUserName},
        {"zero byte", control, std::string("anna\0x", 6), "secret",
         SignInOutcome::UnusableUserName},
        {"tab", control, "an\tna", "secret", SignInOutcome::UnusableUserName},
        {"delete", control, "anna\x7F", "secret", SignInOutcome::UnusableUserName},
        {"too long", control, std::string(256, 'a'), "secret", SignInOutcome::UnusableUserName},
        {"not for this station", control, "bert", "secret", SignInOutcome::AccountLocked},
        {"account expired", "haldra-expired", "anna", "secret", SignInOutcome::AccountExpired},
        {"expired, wrong password", "haldra-expired", "anna", "wrong",
         SignInOutcome::WrongUserNameOrPassword},
        {"password to change", "haldra-new-password", "anna", "secret",
         SignInOutcome::PasswordMustBeChanged},
        {"stack disagrees", "haldra-unknown-to-account", "anna", "secret", SignInOutcome::NotSetUp},
        {"directory down", "haldra-directory-down", "anna", "secret",
         SignInOutcome::CannotCheckNow},
        {"one-time code asked", "haldra-one-time-code", "anna", "secret", SignInOutcome::NotSetUp},
        {"asked twice", "haldra-asks-twice", "anna", "secret", SignInOutcome::SignedIn},
        {"asked twice, wrong", "haldra-asks-twice", "anna", "wrong",
         SignInOutcome::WrongUserNameOrPassword},
        {"service file missing", "haldra-no-such-service", "anna", "secret",
         SignInOutcome::NotSetUp},
        {"module missing", "haldra-broken", "anna", "secret", SignInOutcome::NotSetUp},
    };
    for (const Case& c : cases) {
        std::string password = c.password;
        const SignInResult result = SignIn(c.user, password, c.service);
        EXPECT_EQ(result.outcome, c.outcome)
            << c.what << ": " << OutcomeMessage(result.outcome) << " (" << result.detail << ")";
        EXPECT_TRUE(password.empty()) << c.what << ": the password was not wiped";
        EXPECT_EQ(result.detail.empty(), result.outcome == SignInOutcome::SignedIn ||
                                             result.outcome == SignInOutcome::UnusableUserName)
            << c.what << ": " << result.detail;
    }
}

TEST_F(SignInTest, LongestUsableUserNameReachesPam) {
    std::string password = "secret";
    EXPECT_EQ(SignIn(std::string(255, 'a'), password).outcome,
              SignInOutcome::WrongUserNameOrPassword);
    EXPECT_EQ(UserNameProblem("anna.berg@site-2"), "");
}

TEST(SignInMessages, SayPlainlyWithoutTellingWhichWasWrong) {
    EXPECT_EQ(OutcomeMessage(SignInOutcome::WrongUserNameOrPassword),
              "Wrong user name or password.");
    EXPECT_NE(OutcomeMessage(SignInOutcome::NotSetUp).find("/etc/pam.d/haldra-control-panel"),
              std::string::npos);
    EXPECT_NE(UserNameProblem("anna\r").find("control character"), std::string::npos);
}

}  // namespace
}  // namespace haldra::access
