#include "platform/secrets/password_store.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/temp_config_home.h"

namespace haldra::secrets {
namespace {

class PasswordStoreTest : public ::testing::Test {
  protected:
    std::string SettingsFileText() {
        settings.Sync();
        std::ifstream file(settings.FilePath());
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    testing::TempConfigHome home;
    ui::Settings settings{"password-store-test"};
    PasswordStore store{settings};
};

TEST_F(PasswordStoreTest, FactoryPasswordsHoldUntilChanged) {
    EXPECT_TRUE(store.Matches(Password::Administrator, 8096));
    EXPECT_FALSE(store.Matches(Password::Administrator, 70386));
    EXPECT_TRUE(store.Matches(Password::RamplineTable, 70386));
    EXPECT_FALSE(store.Matches(Password::RamplineTable, 8096));
    EXPECT_FALSE(store.Matches(Password::Administrator, 0));
    EXPECT_EQ(UnitUnlockCode(settings), 8096);
}

TEST_F(PasswordStoreTest, AChangedPasswordIsStoredOnlyAsASaltedHash) {
    ASSERT_EQ(store.Change(Password::Administrator, "4711"), std::nullopt);
    EXPECT_TRUE(store.Matches(Password::Administrator, 4711));
    EXPECT_FALSE(store.Matches(Password::Administrator, 8096));
    // The other password is untouched.
    EXPECT_TRUE(store.Matches(Password::RamplineTable, 70386));

    const std::string text = SettingsFileText();
    EXPECT_EQ(text.find("4711"), std::string::npos) << text;
    EXPECT_NE(text.find("pbkdf2-sha256$"), std::string::npos) << text;

    // The same password again gets a new salt, so equal passwords do not
    // show as equal entries.
    const std::string first = settings.GetProfileString(kSecuritySection, kAdministratorHashKey, {});
    ASSERT_EQ(store.Change(Password::Administrator, "4711"), std::nullopt);
    EXPECT_NE(settings.GetProfileString(kSecuritySection, kAdministratorHashKey, {}), first);
    EXPECT_TRUE(store.Matches(Password::Administrator, 4711));
}

TEST_F(PasswordStoreTest, PasswordIsMatchedAsTheNumberTheFieldReads) {
    ASSERT_EQ(store.Change(Password::RamplineTable, "0123"), std::nullopt);
    EXPECT_TRUE(store.Matches(Password::RamplineTable, 123));
}

TEST_F(PasswordStoreTest, BadFormsAreRefusedAndNothingIsStored) {
    for (const char* bad : {"", "123", "1234567890", "12a4", " 1234", "-1234", "12.34"}) {
        SCOPED_TRACE(bad);
        EXPECT_NE(store.Change(Password::Administrator, bad), std::nullopt);
        EXPECT_TRUE(store.Matches(Password::Administrator, 8096));
    }
    EXPECT_EQ(settings.GetProfileString(kSecuritySection, kAdministratorHashKey, ""), "");
}

TEST_F(PasswordStoreTest, ADamagedEntryMatchesNothingRatherThanTheDefault) {
    settings.WriteProfileString(kSecuritySection, kAdministratorHashKey, "pbkdf2-sha256$1$x$y");
    EXPECT_FALSE(store.Matches(Password::Administrator, 8096));
}

}  // namespace
}  // namespace haldra::secrets
