#include "access/pam_sign_in.h"

#include <security/pam_appl.h>
#include <string.h>  // explicit_bzero

#include <cstdlib>
#include <cstring>

namespace haldra::access {

namespace {

// Longer than any account name a directory hands out (the kernel's own
// limit for a login name is 256 with its end), short enough that a scanner
// stuck on one key is caught.
constexpr std::size_t kMaxUserName = 255;

// The whole buffer: a longer text typed before may still stand past the
// end of this one.
void Wipe(std::string& secret) {
    ::explicit_bzero(secret.data(), secret.capacity());
    secret.clear();
}

// Frees what the conversation had answered so far, wiping the passwords in
// it first.
void FreeResponses(pam_response* responses, int count) {
    if (responses == nullptr) {
        return;
    }
    for (int i = 0; i < count; ++i) {
        if (responses[i].resp != nullptr) {
            ::explicit_bzero(responses[i].resp, std::strlen(responses[i].resp));
            std::free(responses[i].resp);
        }
    }
    std::free(responses);
}

// Answers every hidden prompt with the password: a stack may ask more than
// once (a local module, then the directory's). A prompt that shows what is
// typed asks for something the sign-in box does not have (another user
// name, a one-time code); the conversation refuses it and PAM fails the
// sign-in rather than hearing the password as its answer. Notices and
// errors need no answer.
int Converse(int count, const pam_message** messages, pam_response** answers, void* data) {
    *answers = nullptr;
    if (count <= 0 || count > PAM_MAX_NUM_MSG || data == nullptr) {
        return PAM_CONV_ERR;
    }
    const auto* password = static_cast<const std::string*>(data);
    auto* responses = static_cast<pam_response*>(std::calloc(count, sizeof(pam_response)));
    if (responses == nullptr) {
        return PAM_BUF_ERR;
    }
    for (int i = 0; i < count; ++i) {
        switch (messages[i]->msg_style) {
            case PAM_PROMPT_ECHO_OFF:
                // PAM frees the answer (and its modules wipe it).
                responses[i].resp = static_cast<char*>(std::malloc(password->size() + 1));
                if (responses[i].resp == nullptr) {
                    FreeResponses(responses, count);
                    return PAM_BUF_ERR;
                }
                std::memcpy(responses[i].resp, password->c_str(), password->size() + 1);
                break;
            case PAM_TEXT_INFO:
            case PAM_ERROR_MSG:
                break;
            default:
                FreeResponses(responses, count);
                return PAM_CONV_ERR;
        }
    }
    *answers = responses;
    return PAM_SUCCESS;
}

SignInOutcome OutcomeOfAuthenticate(int code) {
    switch (code) {
        case PAM_AUTH_ERR:
        case PAM_USER_UNKNOWN:
        case PAM_CRED_INSUFFICIENT:
        case PAM_MAXTRIES:
            return SignInOutcome::WrongUserNameOrPassword;
        case PAM_AUTHINFO_UNAVAIL:
            return SignInOutcome::CannotCheckNow;
        default:
            // PAM_ABORT, PAM_SYSTEM_ERR, PAM_OPEN_ERR, PAM_SYMBOL_ERR, and
            // PAM_CONV_ERR: a stack that asks for more than a password (a
            // one-time code) is one the sign-in box cannot serve.
            return SignInOutcome::NotSetUp;
    }
}

SignInOutcome OutcomeOfAccount(int code) {
    switch (code) {
        case PAM_ACCT_EXPIRED:
            return SignInOutcome::AccountExpired;
        case PAM_NEW_AUTHTOK_REQD:
        case PAM_AUTHTOK_EXPIRED:
            return SignInOutcome::PasswordMustBeChanged;
        case PAM_PERM_DENIED:
        case PAM_AUTH_ERR:  // what pam_access, pam_time and pam_deny answer
            return SignInOutcome::AccountLocked;
        case PAM_USER_UNKNOWN:
            // The password was right for an account the account modules do
            // not know: a stack that disagrees with itself.
            return SignInOutcome::NotSetUp;
        case PAM_AUTHINFO_UNAVAIL:
            return SignInOutcome::CannotCheckNow;
        default:
            return SignInOutcome::NotSetUp;
    }
}

}  // namespace

std::string_view OutcomeMessage(SignInOutcome outcome) {
    switch (outcome) {
        case SignInOutcome::SignedIn:
            return "Signed in.";
        case SignInOutcome::UnusableUserName:
            return "That is not a user name: it is empty, too long, or holds characters a "
                   "keyboard does not type. Type it again or scan the badge again.";
        case SignInOutcome::WrongUserNameOrPassword:
            return "Wrong user name or password.";
        case SignInOutcome::AccountExpired:
            return "Your account has expired. Ask the administrator to renew it.";
        case SignInOutcome::AccountLocked:
            return "Your account is locked or may not sign in at this station now. Ask the "
                   "administrator.";
        case SignInOutcome::PasswordMustBeChanged:
            return "Your password must be changed before you can sign in. Change it at a "
                   "computer's log-in screen, then sign in here again.";
        case SignInOutcome::CannotCheckNow:
            return "The password cannot be checked now: the account directory does not "
                   "answer. Try again in a while or ask the administrator.";
        case SignInOutcome::NotSetUp:
            break;
    }
    return "Sign-in is not set up on this station: its PAM service (/etc/pam.d/"
           "haldra-control-panel) is missing or broken. Ask the administrator.";
}

std::string UserNameProblem(std::string_view user) {
    if (user.empty()) {
        return "The user name is empty.";
    }
    if (user.size() > kMaxUserName) {
        return "The user name is longer than " + std::to_string(kMaxUserName) + " characters.";
    }
    for (const char c : user) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            return "The user name holds a control character (a scanner's line end, a tab, or "
                   "a zero byte).";
        }
    }
    return {};
}

SignInResult SignIn(const std::string& user, std::string& password, const std::string& service) {
    struct WipeOnReturn {
        std::string& secret;
        ~WipeOnReturn() { Wipe(secret); }
    } wipe{password};

    if (!UserNameProblem(user).empty()) {
        return {SignInOutcome::UnusableUserName, {}};
    }
    // Whatever a module's "nullok" says: PAM_DISALLOW_NULL_AUTHTOK below
    // asks the modules the same, this holds when one ignores it. PAM is
    // still asked so that its log and lock-out count the attempt.
    const bool emptyPassword = password.empty();

    const pam_conv conversation{Converse, &password};
    pam_handle_t* handle = nullptr;
    int code = ::pam_start(service.c_str(), user.c_str(), &conversation, &handle);
    if (code != PAM_SUCCESS) {
        // No handle to ask pam_strerror with.
        if (handle != nullptr) {
            ::pam_end(handle, code);
        }
        return {SignInOutcome::NotSetUp, "pam_start failed with code " + std::to_string(code)};
    }

    SignInOutcome outcome = SignInOutcome::SignedIn;
    code = ::pam_authenticate(handle, PAM_DISALLOW_NULL_AUTHTOK);
    if (code != PAM_SUCCESS) {
        outcome = OutcomeOfAuthenticate(code);
    } else if (emptyPassword) {
        outcome = SignInOutcome::WrongUserNameOrPassword;
    } else {
        code = ::pam_acct_mgmt(handle, PAM_DISALLOW_NULL_AUTHTOK);
        if (code != PAM_SUCCESS) {
            outcome = OutcomeOfAccount(code);
        }
    }
    std::string detail;
    if (code != PAM_SUCCESS) {
        detail = ::pam_strerror(handle, code);
    }
    ::pam_end(handle, code);
    return {outcome, detail};
}

}  // namespace haldra::access
