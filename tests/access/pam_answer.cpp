// A PAM module for the sign-in tests that answers what its arguments say,
// for the answers pam_matrix never gives: an expired account, a password
// that must change, a directory that does not answer, a stack that asks
// for something other than a password.
//   auth    required /path/pam_answer.so auth=<answer> [ask=echo|twice]
//   account required /path/pam_answer.so account=<answer>
// <answer> is one of: success, expired, new_password, denied, unavailable,
// unknown_user. ask=echo puts a prompt that shows what is typed;
// ask=twice asks for the password twice in one conversation and fails the
// sign-in unless both answers are "secret".
#include <security/pam_modules.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

int Code(std::string_view answer) {
    if (answer == "success") {
        return PAM_SUCCESS;
    }
    if (answer == "expired") {
        return PAM_ACCT_EXPIRED;
    }
    if (answer == "new_password") {
        return PAM_NEW_AUTHTOK_REQD;
    }
    if (answer == "denied") {
        return PAM_PERM_DENIED;
    }
    if (answer == "unavailable") {
        return PAM_AUTHINFO_UNAVAIL;
    }
    if (answer == "unknown_user") {
        return PAM_USER_UNKNOWN;
    }
    return PAM_SERVICE_ERR;
}

std::string_view Argument(int argc, const char** argv, std::string_view key) {
    for (int i = 0; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument.size() > key.size() && argument.substr(0, key.size()) == key &&
            argument[key.size()] == '=') {
            return argument.substr(key.size() + 1);
        }
    }
    return {};
}

void FreeAnswers(pam_response* answers, int count) {
    if (answers == nullptr) {
        return;
    }
    for (int i = 0; i < count; ++i) {
        std::free(answers[i].resp);
    }
    std::free(answers);
}

int Ask(pam_handle_t* handle, std::string_view how) {
    const void* item = nullptr;
    if (pam_get_item(handle, PAM_CONV, &item) != PAM_SUCCESS || item == nullptr) {
        return PAM_SYSTEM_ERR;
    }
    const auto* conversation = static_cast<const pam_conv*>(item);
    pam_message first{PAM_PROMPT_ECHO_OFF, "Password: "};
    pam_message second{PAM_PROMPT_ECHO_OFF, "Password again: "};
    if (how == "echo") {
        first = {PAM_PROMPT_ECHO_ON, "One-time code: "};
    }
    const pam_message* messages[] = {&first, &second};
    const int count = how == "twice" ? 2 : 1;
    pam_response* answers = nullptr;
    const int code = conversation->conv(count, messages, &answers, conversation->appdata_ptr);
    if (code != PAM_SUCCESS) {
        return code;
    }
    bool right = answers != nullptr;
    for (int i = 0; right && i < count; ++i) {
        right = answers[i].resp != nullptr && std::strcmp(answers[i].resp, "secret") == 0;
    }
    FreeAnswers(answers, count);
    return right ? PAM_SUCCESS : PAM_AUTH_ERR;
}

}  // namespace

extern "C" {

int pam_sm_authenticate(pam_handle_t* handle, int, int argc, const char** argv) {
    const std::string_view ask = Argument(argc, argv, "ask");
    if (!ask.empty()) {
        return Ask(handle, ask);
    }
    return Code(Argument(argc, argv, "auth"));
}

int pam_sm_setcred(pam_handle_t*, int, int, const char**) {
    return PAM_SUCCESS;
}

int pam_sm_acct_mgmt(pam_handle_t*, int, int argc, const char** argv) {
    return Code(Argument(argc, argv, "account"));
}

}  // extern "C"
