/*
 * Tests PasswordStore, which keeps two numeric passwords in a ui::Settings file: the factory codes
 * hold until a change, and a change is kept only as a "pbkdf2-sha256$iterations$salt$hash" entry
 * with a fresh salt. Each test gets its own settings file under a temporary config home, and the
 * store reads and writes through that same Settings object. Change returns nullopt on success and
 * a refusal text otherwise. Check tells Match, Mismatch and Damaged apart, and Matches gives a
 * plain yes or no. Later tests edit the stored entry directly, or limit file size, to see how the
 * store reacts.
 */
#include "platform/secrets/password_store.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QList>
#include <QPasswordDigestor>
#include <fstream>
#include <sstream>

#include "tests/support/file_size_limit.h"
#include "tests/support/temp_config_home.h"

namespace haldra::secrets {
namespace {

// Members are built in declaration order: the temporary config home exists before settings picks
// its file, and settings exists before store is bound to it. Reordering them would create settings
// before the temporary home is in place.
class PasswordStoreTest : public ::testing::Test {
  protected:
    std::string SettingsFileText() {
        // Sync first so changes still held in memory reach the file; without it the text could
        // miss the latest Change.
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
    // The Administrator factory code is 8096 and the RamplineTable one is 70386. Neither opens the
    // other, and 0 opens nothing. UnitUnlockCode must give the administrator factory code while
    // nothing has changed.
    EXPECT_TRUE(store.Matches(Password::Administrator, 8096));
    EXPECT_FALSE(store.Matches(Password::Administrator, 70386));
    EXPECT_TRUE(store.Matches(Password::RamplineTable, 70386));
    EXPECT_FALSE(store.Matches(Password::RamplineTable, 8096));
    EXPECT_FALSE(store.Matches(Password::Administrator, 0));
    EXPECT_EQ(UnitUnlockCode(settings), 8096);
}

TEST_F(PasswordStoreTest, AChangedPasswordIsStoredOnlyAsASaltedHash) {
    // Change returns nullopt on success.
    ASSERT_EQ(store.Change(Password::Administrator, "4711"), std::nullopt);
    EXPECT_TRUE(store.Matches(Password::Administrator, 4711));
    EXPECT_FALSE(store.Matches(Password::Administrator, 8096));
    // The other password is untouched.
    EXPECT_TRUE(store.Matches(Password::RamplineTable, 70386));

    // The file must not hold the digits in clear, only the hashed entry with its scheme prefix.
    const std::string text = SettingsFileText();
    EXPECT_EQ(text.find("4711"), std::string::npos) << text;
    EXPECT_NE(text.find("pbkdf2-sha256$"), std::string::npos) << text;

    // The same password again gets a new salt, so equal passwords do not
    // show as equal entries.
    const std::string first = settings.GetProfileString(kSecuritySection, kAdministratorHashKey, {});
    // Saving the same code again must store a different string, which only a new random salt
    // gives, and the new entry must still match.
    ASSERT_EQ(store.Change(Password::Administrator, "4711"), std::nullopt);
    EXPECT_NE(settings.GetProfileString(kSecuritySection, kAdministratorHashKey, {}), first);
    EXPECT_TRUE(store.Matches(Password::Administrator, 4711));
}

TEST_F(PasswordStoreTest, BadFormsAreRefusedAndNothingIsStored) {
    // Each form is refused: empty, three digits, ten digits, a letter, a leading space, a sign or
    // a decimal point. After each one the factory 8096 still opens.
    for (const char* bad : {"", "123", "1234567890", "12a4", " 1234", "-1234", "12.34"}) {
        SCOPED_TRACE(bad);
        EXPECT_NE(store.Change(Password::Administrator, bad), std::nullopt);
        EXPECT_TRUE(store.Matches(Password::Administrator, 8096));
    }
    // The field reads a number: "0000" would be opened by "0" or "00abc".
    for (const char* leadingZero : {"0000", "0424"}) {
        SCOPED_TRACE(leadingZero);
        // Leading-zero codes get a refusal that says why, and 0 never starts to open.
        const auto refusal = store.Change(Password::Administrator, leadingZero);
        ASSERT_NE(refusal, std::nullopt);
        EXPECT_NE(refusal->find("cannot start with 0"), std::string::npos) << *refusal;
        EXPECT_FALSE(store.Matches(Password::Administrator, 0));
    }
    // Every change was refused, so the hash key was never written and reading it with an empty
    // default returns empty.
    EXPECT_EQ(settings.GetProfileString(kSecuritySection, kAdministratorHashKey, ""), "");
}

// Entries this program does not write, edited ones included: damaged, and
// found so at once (a count of 3,000,000 took 9 s to refuse).
TEST_F(PasswordStoreTest, ForeignOrOutOfRangeEntriesAreDamaged) {
    // A real entry split at '$' gives four parts: scheme, iterations, salt and hash. Each damaged
    // variant below is built from them with one part altered.
    ASSERT_EQ(store.Change(Password::Administrator, "4711"), std::nullopt);
    const QList<QByteArray> good =
        QByteArray::fromStdString(
            settings.GetProfileString(kSecuritySection, kAdministratorHashKey, {}))
            .split('$');
    ASSERT_EQ(good.size(), 4);
    const auto entry = [&good](const QByteArray& scheme, const QByteArray& iterations,
                               const QByteArray& salt, const QByteArray& hash) {
        return (scheme + '$' + iterations + '$' + salt + '$' + hash).toStdString();
    };
    // The variants are: text with no fields, a tiny count with non-Base64 salt and hash, a foreign
    // scheme, counts above 200000 or below 50000, counts with a sign or a leading zero, a salt
    // with non-Base64 characters, an 8-byte salt, a hash cut to 40 characters, and a fifth field.
    const std::string damaged[] = {
        "garbage",
        "pbkdf2-sha256$1$x$y",
        entry("pbkdf2-sha1", good[1], good[2], good[3]),
        entry(good[0], "3000000", good[2], good[3]),
        entry(good[0], "2147483647", good[2], good[3]),
        entry(good[0], "49999", good[2], good[3]),
        entry(good[0], "200001", good[2], good[3]),
        entry(good[0], "+100000", good[2], good[3]),
        entry(good[0], "0100000", good[2], good[3]),
        entry(good[0], good[1], "!!" + good[2].mid(2), good[3]),
        entry(good[0], good[1], QByteArray(8, 'a').toBase64(), good[3]),
        entry(good[0], good[1], good[2], good[3].left(40)),
        entry(good[0], good[1], good[2], good[3]) + "$",
    };
    for (const std::string& text : damaged) {
        SCOPED_TRACE(text);
        settings.WriteProfileString(kSecuritySection, kAdministratorHashKey, text);
        // Damaged is returned for the changed code and for factory 8096 alike. A bad entry neither
        // opens with the last code nor falls back to the factory one.
        EXPECT_EQ(store.Check(Password::Administrator, 4711), PasswordCheck::Damaged);
        EXPECT_EQ(store.Check(Password::Administrator, 8096), PasswordCheck::Damaged);
    }
}

TEST_F(PasswordStoreTest, IterationCountsInTheDocumentedRangeAreAccepted) {
    // Builds entries by hand in the store's format, with a 16-byte salt and a 32-byte
    // PBKDF2-SHA256 key, both in Base64. This checks the range ends 50000 and 200000 from outside
    // the store.
    const QByteArray salt = "0123456789abcdef";
    for (const int iterations : {50000, 200000}) {
        SCOPED_TRACE(iterations);
        const QByteArray hash = QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256,
                                                                   "4711", salt, iterations, 32);
        settings.WriteProfileString(kSecuritySection, kAdministratorHashKey,
                                    ("pbkdf2-sha256$" + QByteArray::number(iterations) + '$' +
                                     salt.toBase64() + '$' + hash.toBase64())
                                        .toStdString());
        EXPECT_EQ(store.Check(Password::Administrator, 4711), PasswordCheck::Match);
        // The neighbouring code 4712 must give Mismatch, not Damaged, because the entry is well
        // formed.
        EXPECT_EQ(store.Check(Password::Administrator, 4712), PasswordCheck::Mismatch);
    }
}

// A password only the running program knew would be refused at the next
// start while the old one still worked.
TEST_F(PasswordStoreTest, AChangeThatCannotBeSavedLeavesTheOldPasswordInForce) {
    ASSERT_EQ(store.Change(Password::Administrator, "4711"), std::nullopt);
    {
        // While full is in scope the settings file cannot be written, so each Change must fail and
        // name the settings file path in its refusal.
        const testing::FileSizeLimit full(testing::kFullDisk);
        // Two tries, so that a first failed change leaves nothing behind that lets the second
        // succeed or changes the check.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const auto refusal = store.Change(Password::Administrator, "5822");
            ASSERT_NE(refusal, std::nullopt);
            EXPECT_NE(refusal->find(settings.FilePath()), std::string::npos) << *refusal;
            // The store keeps 4711 in force; the refused 5822 never opens.
            EXPECT_TRUE(store.Matches(Password::Administrator, 4711));
            EXPECT_FALSE(store.Matches(Password::Administrator, 5822));
        }
    }
    // A later successful write does not carry the failed change along.
    settings.WriteProfileInt("Configuration", "COM Port", 3);
    ASSERT_TRUE(settings.Sync());
    // A fresh Settings with the same name reads the file as a next start would, and only 4711
    // opens there.
    ui::Settings nextStart{"password-store-test"};
    EXPECT_TRUE(PasswordStore(nextStart).Matches(Password::Administrator, 4711));
    EXPECT_FALSE(PasswordStore(nextStart).Matches(Password::Administrator, 5822));
}

}  // namespace
}  // namespace haldra::secrets
