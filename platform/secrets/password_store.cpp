#include "platform/secrets/password_store.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QList>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QString>
#include <algorithm>
#include <cstdint>
#include <string_view>

namespace haldra::secrets {
namespace {

// The factory values: the one place they are written down.
constexpr long long kDefaultAdministratorPassword = 8096;
constexpr long long kDefaultRamplinePassword = 70386;
constexpr int kDefaultUnitUnlockCode = 8096;

constexpr char kScheme[] = "pbkdf2-sha256";
constexpr int kIterations = 100000;
// An entry outside this range is taken as damaged: at about 3 us an
// iteration, a hand-edited count could freeze the window for minutes.
constexpr int kMinIterations = kIterations / 2;
constexpr int kMaxIterations = kIterations * 2;
constexpr int kSaltBytes = 16;
constexpr int kHashBytes = 32;
constexpr std::size_t kMinDigits = 4;
constexpr std::size_t kMaxDigits = 9;

const char* HashKey(Password which) {
    return which == Password::Administrator ? kAdministratorHashKey : kRamplineHashKey;
}

long long DefaultPassword(Password which) {
    return which == Password::Administrator ? kDefaultAdministratorPassword
                                            : kDefaultRamplinePassword;
}

// The field is read as a number, so "0123" is typed as 123: hash the number's
// own digits, and the password matches however it is typed.
QByteArray Canonical(long long number) {
    return QByteArray::number(number);
}

QByteArray Derive(const QByteArray& password, const QByteArray& salt, int iterations) {
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password, salt,
                                              iterations, kHashBytes);
}

bool SameBytes(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size()) {
        return false;
    }
    std::uint8_t difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i) {
        difference |= static_cast<std::uint8_t>(a[i] ^ b[i]);
    }
    return difference == 0;
}

// "pbkdf2-sha256$<iterations>$<salt base64>$<hash base64>"
struct StoredHash {
    int iterations = 0;
    QByteArray salt;
    QByteArray hash;
};

// Only what Change writes, and iteration counts in the documented range.
std::optional<StoredHash> ParseStoredHash(const std::string& text) {
    const QList<QByteArray> fields = QByteArray::fromStdString(text).split('$');
    if (fields.size() != 4 || fields[0] != kScheme) {
        return std::nullopt;
    }
    bool isNumber = false;
    const int iterations = fields[1].toInt(&isNumber);
    if (!isNumber || QByteArray::number(iterations) != fields[1] || iterations < kMinIterations ||
        iterations > kMaxIterations) {
        return std::nullopt;
    }
    constexpr auto kStrict = QByteArray::AbortOnBase64DecodingErrors;
    const auto salt = QByteArray::fromBase64Encoding(fields[2], kStrict);
    const auto hash = QByteArray::fromBase64Encoding(fields[3], kStrict);
    if (!salt || !hash || salt.decoded.size() != kSaltBytes || hash.decoded.size() != kHashBytes) {
        return std::nullopt;
    }
    return StoredHash{iterations, salt.decoded, hash.decoded};
}

const char* PasswordName(Password which) {
    return which == Password::Administrator ? "administrator" : "Rampline table";
}

}  // namespace

PasswordCheck PasswordStore::Check(Password which, long long typedNumber) const {
    const std::string stored = settings_.GetProfileString(kSecuritySection, HashKey(which), {});
    if (stored.empty()) {
        return typedNumber == DefaultPassword(which) ? PasswordCheck::Match
                                                     : PasswordCheck::Mismatch;
    }
    // A damaged entry matches nothing rather than falling back to the
    // default, which would reopen a window someone had locked.
    const auto parsed = ParseStoredHash(stored);
    if (!parsed) {
        return PasswordCheck::Damaged;
    }
    return SameBytes(Derive(Canonical(typedNumber), parsed->salt, parsed->iterations), parsed->hash)
               ? PasswordCheck::Match
               : PasswordCheck::Mismatch;
}

bool PasswordStore::Matches(Password which, long long typedNumber) const {
    return Check(which, typedNumber) == PasswordCheck::Match;
}

std::string PasswordStore::DamagedEntryText(Password which) const {
    if (settings_.SetByStation(kSecuritySection, HashKey(which))) {
        return std::string("The ") + PasswordName(which) +
               " password set by the station is damaged, so no password is accepted.\n\nAsk "
               "the station's administrator to correct the entry \"" + HashKey(which) +
               "\" in section [" + kSecuritySection + "] of \"" +
               ui::Settings::StationFilePath() + "\".";
    }
    // The key as it stands in the file, where QSettings writes a space as %20.
    const std::string line = QString::fromLatin1(HashKey(which))
                                 .replace(QLatin1Char(' '), QLatin1String("%20"))
                                 .toStdString();
    return std::string("The stored ") + PasswordName(which) +
           " password is damaged, so no password is accepted.\n\nTo bring back the factory "
           "password: close the program, delete the line that starts with \"" +
           line + "=\" from section [" + kSecuritySection + "] of \"" + settings_.FilePath() +
           "\", and start the program again.";
}

std::optional<std::string> PasswordStore::Change(Password which, const std::string& newPassword) {
    if (settings_.SetByStation(kSecuritySection, HashKey(which))) {
        return std::string("The ") + PasswordName(which) + " password is set by the station (" +
               ui::Settings::StationFilePath() + ") and cannot be changed here.";
    }
    const bool allDigits = std::all_of(newPassword.begin(), newPassword.end(),
                                       [](char c) { return c >= '0' && c <= '9'; });
    if (!allDigits || newPassword.size() < kMinDigits || newPassword.size() > kMaxDigits) {
        return "A password is 4 to 9 digits (0 to 9), nothing else.";
    }
    // "0000" would be the number 0, opened by "0" or by "00abc" as well.
    if (newPassword.front() == '0') {
        return "A password cannot start with 0: the password field is read as a number, so "
               "0424 would also open with 424.";
    }
    QByteArray salt(kSaltBytes, '\0');
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(salt.data()),
                                          kSaltBytes / static_cast<int>(sizeof(quint32)));
    const QByteArray hash = Derive(Canonical(std::stoll(newPassword)), salt, kIterations);
    const QByteArray entry = QByteArray(kScheme) + '$' + QByteArray::number(kIterations) + '$' +
                             salt.toBase64() + '$' + hash.toBase64();
    settings_.WriteProfileString(kSecuritySection, HashKey(which), entry.toStdString());
    // A password only the running program knows would be refused at the
    // next start: the old one stays in force unless the new one is on disk.
    if (!settings_.Sync(ui::Settings::OnFailure::Quiet)) {
        settings_.DiscardUnsaved(kSecuritySection, HashKey(which));
        return "The new password could not be saved to \"" + settings_.FilePath() + "\".";
    }
    return std::nullopt;
}

int UnitUnlockCode(const ui::Settings& settings) {
    return settings.GetProfileInt(kUnlockCodeSection, kUnlockCodeKey, kDefaultUnitUnlockCode);
}

}  // namespace haldra::secrets
