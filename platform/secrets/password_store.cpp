#include "platform/secrets/password_store.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QList>
#include <QPasswordDigestor>
#include <QRandomGenerator>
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

std::optional<StoredHash> ParseStoredHash(const std::string& text) {
    const QList<QByteArray> fields = QByteArray::fromStdString(text).split('$');
    if (fields.size() != 4 || fields[0] != kScheme) {
        return std::nullopt;
    }
    bool isNumber = false;
    const int iterations = fields[1].toInt(&isNumber);
    StoredHash stored{iterations, QByteArray::fromBase64(fields[2]),
                      QByteArray::fromBase64(fields[3])};
    if (!isNumber || iterations < 1 || stored.salt.isEmpty() || stored.hash.size() != kHashBytes) {
        return std::nullopt;
    }
    return stored;
}

}  // namespace

bool PasswordStore::Matches(Password which, long long typedNumber) const {
    const std::string stored = settings_.GetProfileString(kSecuritySection, HashKey(which), {});
    if (stored.empty()) {
        return typedNumber == DefaultPassword(which);
    }
    // A damaged entry matches nothing rather than falling back to the
    // default, which would reopen a window someone had locked.
    const auto parsed = ParseStoredHash(stored);
    if (!parsed) {
        return false;
    }
    return SameBytes(Derive(Canonical(typedNumber), parsed->salt, parsed->iterations),
                     parsed->hash);
}

std::optional<std::string> PasswordStore::Change(Password which, const std::string& newPassword) {
    const bool allDigits = std::all_of(newPassword.begin(), newPassword.end(),
                                       [](char c) { return c >= '0' && c <= '9'; });
    if (!allDigits || newPassword.size() < kMinDigits || newPassword.size() > kMaxDigits) {
        return "A password is 4 to 9 digits (0 to 9), nothing else.";
    }
    QByteArray salt(kSaltBytes, '\0');
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(salt.data()),
                                          kSaltBytes / static_cast<int>(sizeof(quint32)));
    const QByteArray hash = Derive(Canonical(std::stoll(newPassword)), salt, kIterations);
    const QByteArray entry = QByteArray(kScheme) + '$' + QByteArray::number(kIterations) + '$' +
                             salt.toBase64() + '$' + hash.toBase64();
    settings_.WriteProfileString(kSecuritySection, HashKey(which), entry.toStdString());
    settings_.Sync();
    return std::nullopt;
}

int UnitUnlockCode(const ui::Settings& settings) {
    return settings.GetProfileInt(kUnlockCodeSection, kUnlockCodeKey, kDefaultUnitUnlockCode);
}

}  // namespace haldra::secrets
