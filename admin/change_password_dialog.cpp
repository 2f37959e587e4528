/*
 * Builds the change-password dialog from a fixed template and stores a new password only when the
 * "Change" click passes two checks. First the two edit fields must match. Then the password store
 * must accept the text for the chosen account. Any refusal is shown with "Nothing was changed."
 * and the dialog stays open for another try. Only an accepted change records which account it was
 * and ends the dialog with IdOk.
 */
#include "admin/change_password_dialog.h"

namespace haldra::admin {

namespace {

using ui::ControlKind;

ui::DialogTemplate ChangePasswordTemplate() {
    ui::DialogTemplate d;
    d.caption = "Change Password";
    d.width = 184;
    d.height = 118;
    d.controls = {
        {-1, ControlKind::Static, "Password:", 10, 10, 60, 8, ui::StyleNone, "", ""},
        {change_id::Administrator, ControlKind::RadioButton, "&Administrator", 76, 9, 100, 10,
         ui::Group, "", ""},
        {change_id::RamplineTable, ControlKind::RadioButton, "Rampline &table", 76, 22, 100, 10,
         ui::StyleNone, "", ""},
        {-1, ControlKind::Static, "&New password:", 10, 42, 64, 8, ui::Group, "", ""},
        {change_id::NewPassword, ControlKind::Edit, "", 76, 40, 98, 14,
         ui::Border | ui::AutoHScroll | ui::Password, "", ""},
        {-1, ControlKind::Static, "&Repeat it:", 10, 60, 64, 8, ui::StyleNone, "", ""},
        {change_id::RepeatPassword, ControlKind::Edit, "", 76, 58, 98, 14,
         ui::Border | ui::AutoHScroll | ui::Password, "", ""},
        {-1, ControlKind::Static, "4 to 9 digits, the first not 0.", 76, 76, 98, 16, ui::StyleNone,
         "", ""},
        // Enter anywhere in the dialog presses "Change".
        {change_id::Change, ControlKind::PushButton, "&Change", 70, 96, 50, 14, ui::DefaultButton,
         "", ""},
        {ui::IdCancel, ControlKind::PushButton, "Cance&l", 124, 96, 50, 14, ui::StyleNone, "", ""},
    };
    return d;
}

}  // namespace

ChangePasswordDialog::ChangePasswordDialog(secrets::PasswordStore& passwords, QWidget* parent)
    : ui::DialogWindow(ChangePasswordTemplate(), nullptr, parent), passwords_(passwords) {
    // The Administrator radio starts checked. If neither radio were checked, IsItemChecked would
    // give false and Change would silently pick the Rampline table password.
    CheckItem(change_id::Administrator, true);
    SetItemDescription(change_id::Administrator, "Whose password to change");
    SetItemDescription(change_id::RamplineTable, "Whose password to change");
    SetItemDescription(change_id::Change, "Store the new password");
    SetMessageMap({{change_id::Change, ui::Notification::Clicked, [this] { Change(); }}});
}

void ChangePasswordDialog::Change() {
    const bool administrator = IsItemChecked(change_id::Administrator);
    const std::string typed = GetItemText(change_id::NewPassword);
    // The mismatch is caught before the store is asked, so a typo in one field never reaches it.
    // Both fields keep their text for correcting.
    if (typed != GetItemText(change_id::RepeatPassword)) {
        MessageBox("The two entries differ. Nothing was changed.", "Error", ui::Icon::Error);
        return;
    }
    const auto which =
        administrator ? secrets::Password::Administrator : secrets::Password::RamplineTable;
    // An empty optional means the store took the password. The rule the label states (4 to 9
    // digits, the first not 0) is left to the store, whose refusal text is shown as given.
    if (const auto refusal = passwords_.Change(which, typed)) {
        MessageBox(*refusal + " Nothing was changed.", "Error", ui::Icon::Error);
        return;
    }
    // This is set only after the store accepted. After a cancel, changedAdministrator() stays
    // false.
    changedAdministrator_ = administrator;
    MessageBox(administrator ? "The administrator password has been changed."
                             : "The Rampline table password has been changed.",
               "Information", ui::Icon::Information);
    // This is the only place the dialog ends with IdOk, so IdOk means a password was stored.
    EndDialog(ui::IdOk);
}

}  // namespace haldra::admin
