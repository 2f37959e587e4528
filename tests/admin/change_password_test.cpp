/*
 * Tests the dialog that sets the administrator and Rampline table passwords, both on its own over
 * a PasswordStore and opened from the Administrator window. It covers the refusal of a mismatch or
 * a badly formed password, that only a hash reaches the settings file, that a save that fails
 * changes nothing, and that a station file holding the administrator hash leaves only the Rampline
 * table password to choose. Each test builds on the AdministratorTest fixture, so the
 * administrator password starts as kPassword.
 */
#include <QApplication>
#include <QFile>
#include <QTimer>

#include "admin/change_password_dialog.h"
#include "admin_fixture.h"
#include "platform/ui/station_config.h"
#include "tests/support/file_size_limit.h"
#include "tests/ui/test_support.h"

namespace haldra::testing {
namespace {

namespace change_id = admin::change_id;
using secrets::Password;

class ChangePasswordTest : public AdministratorTest {
  protected:
    // Confirmed with "Change", or with Enter in the second field.
    void Fill(ui::DialogWindow& dialog, int which, const std::string& password,
              const std::string& repeat, bool withEnter = false) {
        // The radio chosen first decides which password the dialog changes; the fields are then
        // filled directly rather than typed.
        qobject_cast<QAbstractButton*>(dialog.Item(which))->click();
        dialog.SetItemText(change_id::NewPassword, password);
        dialog.SetItemText(change_id::RepeatPassword, repeat);
        if (withEnter) {
            QTest::keyClick(dialog.Item(change_id::RepeatPassword), Qt::Key_Return);
        } else {
            qobject_cast<QAbstractButton*>(dialog.Item(change_id::Change))->click();
        }
    }
    // Reads the stored hash for a key, empty when none is stored.
    std::string StoredHash(const char* key) const {
        return settings->GetProfileString(secrets::kSecuritySection, key, {});
    }
    std::string SettingsFileText() const {
        // Sync writes pending settings out first, so the file read back holds what was just
        // stored.
        settings->Sync();
        QFile file(QString::fromStdString(settings->FilePath()));
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    }
};

TEST_F(ChangePasswordTest, RefusesAMismatchOrABadFormAndStoresNothing) {
    secrets::PasswordStore passwords(*settings);
    // The hash stored in SetUp, which no refused change may replace.
    const std::string hashBefore = StoredHash(secrets::kAdministratorHashKey);
    const struct {
        std::string password, repeat;
        std::string message;
    } cases[] = {
        {"13579", "13578", "The two entries differ. Nothing was changed."},
        {"123", "123", "A password is 4 to 9 digits (0 to 9), nothing else. Nothing was changed."},
        {"12a45", "12a45",
         "A password is 4 to 9 digits (0 to 9), nothing else. Nothing was changed."},
        {"1234567890", "1234567890",
         "A password is 4 to 9 digits (0 to 9), nothing else. Nothing was changed."},
        {"0000", "0000",
         "A password cannot start with 0: the password field is read as a number, so 0424 "
         "would also open with 424. Nothing was changed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password + " / " + c.repeat);
        // A fresh dialog for each case; after a refusal it must still be visible.
        admin::ChangePasswordDialog dialog(passwords);
        dialog.show();
        boxes.Clear();
        Fill(dialog, change_id::Administrator, c.password, c.repeat);
        EXPECT_EQ(boxes.calls(),
                  (std::vector<ui::MessageBoxCall>{{c.message, "Error", ui::Icon::Error}}));
        EXPECT_TRUE(dialog.isVisible());
        // The same refusal for the Rampline table leaves its hash unset, which the check below
        // shows.
        Fill(dialog, change_id::RamplineTable, c.password, c.repeat);
        EXPECT_EQ(StoredHash(secrets::kAdministratorHashKey), hashBefore);
        EXPECT_EQ(StoredHash(secrets::kRamplineHashKey), "");
    }
}

TEST_F(ChangePasswordTest, NewAdministratorPasswordUnlocksAndOnlyItsHashIsStored) {
    Open();
    Unlock();
    EXPECT_EQ(qobject_cast<QLineEdit*>(window->Item(id::Password))->echoMode(),
              QLineEdit::Password);
    bool dialogSeen = false;
    // Clicking ChangePassword blocks in the dialog's modal loop, so the filling is queued
    // beforehand: WhenReady waits until the active modal widget is the dialog, then runs the
    // second function; dialogSeen proves that it ran.
    ui::WhenReady(
        [] {
            return dynamic_cast<admin::ChangePasswordDialog*>(QApplication::activeModalWidget());
        },
        [&] {
            auto* dialog =
                dynamic_cast<admin::ChangePasswordDialog*>(QApplication::activeModalWidget());
            dialogSeen = true;
            for (const int field : {change_id::NewPassword, change_id::RepeatPassword}) {
                EXPECT_EQ(qobject_cast<QLineEdit*>(dialog->Item(field))->echoMode(),
                          QLineEdit::Password);
            }
            Fill(*dialog, change_id::Administrator, "97531", "97531");
        });
    Click(id::ChangePassword);
    ASSERT_TRUE(dialogSeen);
    EXPECT_EQ(boxes.texts(),
              std::vector<std::string>{"The administrator password has been changed."});

    const std::string file = SettingsFileText();
    // The new digits must not appear in the file, while a pbkdf2-sha256 hash must.
    EXPECT_EQ(file.find("97531"), std::string::npos) << file;
    EXPECT_NE(file.find("pbkdf2-sha256$"), std::string::npos) << file;

    boxes.Clear();
    // A new window must refuse the old password and open with the new one.
    Open();
    Type(id::Password, kPassword);
    Click(id::CheckPassword);
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Password Incorrect"});
    Type(id::Password, "97531");
    Click(id::CheckPassword);
    EXPECT_FALSE(Enabled(id::CheckPassword));
}

TEST_F(ChangePasswordTest, RamplineTablePasswordIsChangedOnItsOwn) {
    secrets::PasswordStore passwords(*settings);
    admin::ChangePasswordDialog dialog(passwords);
    ASSERT_TRUE(dialog.ShowAndActivate());
    // The last argument confirms with Enter in the repeat field instead of the Change button.
    Fill(dialog, change_id::RamplineTable, "4240", "4240", true);
    EXPECT_EQ(boxes.texts(),
              std::vector<std::string>{"The Rampline table password has been changed."});
    // A successful change closes the dialog, unlike a refusal.
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_TRUE(passwords.Matches(Password::RamplineTable, 4240));
    // The administrator password is untouched by a Rampline table change.
    EXPECT_TRUE(passwords.Matches(Password::Administrator, std::stoll(kPassword)));
    EXPECT_EQ(SettingsFileText().find("4240"), std::string::npos);
}

// Every attempt that cannot be saved is told as failed, and the old
// password keeps opening the window.
TEST_F(ChangePasswordTest, AChangeThatCannotBeSavedIsToldAsFailedEachTime) {
    secrets::PasswordStore passwords(*settings);
    admin::ChangePasswordDialog dialog(passwords);
    dialog.show();
    {
        // While this limit is held, saving the settings file fails; its scope ends before the
        // window is opened.
        const FileSizeLimit full(kFullDisk);
        // A second attempt shows that the failure is reported each time, not just once.
        for (int attempt = 0; attempt < 2; ++attempt) {
            boxes.Clear();
            Fill(dialog, change_id::Administrator, "97531", "97531");
            EXPECT_EQ(boxes.calls(), (std::vector<ui::MessageBoxCall>{
                                         {"The new password could not be saved to \"" +
                                              settings->FilePath() + "\". Nothing was changed.",
                                          "Error", ui::Icon::Error}}));
            EXPECT_TRUE(dialog.isVisible());
        }
    }
    Open();
    // Unlock succeeds with kPassword, so the old password still opens the window after the failed
    // saves.
    Unlock();
    EXPECT_FALSE(passwords.Matches(Password::Administrator, 97531));
}

// With the administrator password in the station's file, the window opens
// with the station's password, and only the Rampline table's is changed here.
TEST_F(ChangePasswordTest, AStationsAdministratorPasswordCannotBeChosen) {
    // The hash of kPassword from SetUp is kept for the station file, then the user's own password
    // is changed to 86420, so the two sources differ.
    const std::string stationHash = StoredHash(secrets::kAdministratorHashKey);
    ASSERT_EQ(secrets::PasswordStore(*settings).Change(Password::Administrator, "86420"),
              std::nullopt);
    const std::string stationFile =
        UseStationFile("[Security]\nAdministrator Password Hash = " + stationHash + "\n");

    Open();
    Unlock();  // the station's kPassword, not the user's 86420
    bool dialogSeen = false;
    ui::WhenReady(
        [] {
            return dynamic_cast<admin::ChangePasswordDialog*>(QApplication::activeModalWidget());
        },
        [&] {
            auto* dialog =
                dynamic_cast<admin::ChangePasswordDialog*>(QApplication::activeModalWidget());
            dialogSeen = true;
            // The administrator choice is disabled and its description names the station file; the
            // Rampline table is selected and enabled instead.
            QWidget* administrator = dialog->Item(change_id::Administrator);
            EXPECT_FALSE(administrator->isEnabled());
            EXPECT_EQ(administrator->accessibleDescription(),
                      QString::fromStdString("Set by the station (" + stationFile + ")"));
            EXPECT_TRUE(dialog->IsItemChecked(change_id::RamplineTable));
            EXPECT_TRUE(dialog->IsItemEnabled(change_id::RamplineTable));
            dialog->SetItemText(change_id::NewPassword, "4240");
            dialog->SetItemText(change_id::RepeatPassword, "4240");
            qobject_cast<QAbstractButton*>(dialog->Item(change_id::Change))->click();
        });
    Click(id::ChangePassword);
    ASSERT_TRUE(dialogSeen);
    EXPECT_EQ(boxes.texts(),
              std::vector<std::string>{"The Rampline table password has been changed."});

    // Asked directly, the store refuses too and keeps the station's.
    secrets::PasswordStore passwords(*settings);
    // A result other than nullopt is the store's refusal; both administrator checks show that the
    // station's hash still decides.
    EXPECT_NE(passwords.Change(Password::Administrator, "13579"), std::nullopt);
    EXPECT_TRUE(passwords.Matches(Password::Administrator, std::stoll(kPassword)));
    EXPECT_FALSE(passwords.Matches(Password::Administrator, 86420));
    EXPECT_TRUE(passwords.Matches(Password::RamplineTable, 4240));
}

}  // namespace
}  // namespace haldra::testing
