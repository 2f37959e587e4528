// The small dialog in which an unlocked administrator changes the
// administrator password or the Rampline table password. Only a hash of the
// new password reaches the settings.
#pragma once

#include "platform/secrets/password_store.h"
#include "platform/ui/dialog_window.h"

namespace haldra::admin {

namespace change_id {
inline constexpr int Administrator = 1201;  // radio
inline constexpr int RamplineTable = 1202;  // radio
inline constexpr int NewPassword = 1203;
inline constexpr int RepeatPassword = 1204;
inline constexpr int Change = 1205;
}  // namespace change_id

class ChangePasswordDialog : public ui::DialogWindow {
  public:
    ChangePasswordDialog(secrets::PasswordStore& passwords, QWidget* parent = nullptr);
    // After a change: whether it was the administrator's password.
    bool changedAdministrator() const { return changedAdministrator_; }

  protected:
    void OnOK() override {}  // only "Change" stores

  private:
    void Change();

    secrets::PasswordStore& passwords_;
    bool changedAdministrator_ = false;
};

}  // namespace haldra::admin
