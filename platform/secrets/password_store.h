// The two passwords the operator types (the administrator password and the
// Rampline table password) and the unit unlock code.
//
// Passwords never reach the settings file in the clear: a changed password is
// kept as a salted PBKDF2-SHA256 hash. With no hash stored, the factory
// default holds. The unlock code is different: the unit must hear it, so it
// is a plain setting.
//
// The station's file may hold either for every user of the PC (the hash as
// Change writes it): it then wins, and Change refuses that password.
#pragma once

#include <optional>
#include <string>

#include "platform/ui/settings.h"

namespace haldra::secrets {

enum class Password { Administrator, RamplineTable };

// Damaged: the stored entry is not one this program writes (or its
// iteration count is out of range), so it matches no password.
enum class PasswordCheck { Match, Mismatch, Damaged };

class PasswordStore {
  public:
    explicit PasswordStore(ui::Settings& settings) : settings_(settings) {}

    // typedNumber is what the password field holds, read as the integer at
    // the start of its text.
    PasswordCheck Check(Password which, long long typedNumber) const;
    bool Matches(Password which, long long typedNumber) const;
    // For the operator: the entry is damaged, and how to restore the default.
    std::string DamagedEntryText(Password which) const;

    // Stores a new password: 4 to 9 digits, the first not 0. Returns the
    // reason for a refusal or for a failed save (the old password then stays
    // in force), or nothing when stored.
    std::optional<std::string> Change(Password which, const std::string& newPassword);

  private:
    ui::Settings& settings_;
};

// Settings keys, named here so that the README and tests can point at them.
inline constexpr char kSecuritySection[] = "Security";
inline constexpr char kAdministratorHashKey[] = "Administrator Password Hash";
inline constexpr char kRamplineHashKey[] = "Rampline Password Hash";
inline constexpr char kUnlockCodeSection[] = "Configuration";
inline constexpr char kUnlockCodeKey[] = "Unit Unlock Code";

// The code sent with "PWD" to unlock the unit's profile commands. A
// hand-edited value outside 0 to 9999 is returned as it stands; the command
// builder refuses it rather than send other digits.
int UnitUnlockCode(const ui::Settings& settings);

}  // namespace haldra::secrets
