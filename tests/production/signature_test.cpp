// Electronic signatures: any changed byte of the record or of what it
// signed breaks it, its canonical text cannot be read two ways, and the
// author of a version never approves it.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QCryptographicHash>

#include <set>
#include <string>
#include <vector>

#include "production/signature.h"

namespace haldra::production {
namespace {

// Hashes the bytes with Qt's SHA-256 and returns lowercase hex, the only form Sign accepts as
// shown by the capitals case.
std::string Sha256(std::string_view bytes) {
    return QCryptographicHash::hash(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())),
                                    QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

// Sign and Verify take the hash function as a parameter. Every call here passes this one.
const Sha256Hex kSha256 = Sha256;
const std::string kVersion = "profile FR-4 v3\nstep 1: 120 mW/cm2 for 4 s\n";

// An approval of kVersion's hash. The account is a parameter so the author tests can vary its case
// and spacing.
Signature Approval(std::string account = "eve") {
    return Sign(std::move(account), "Eve Lindqvist", 1766016000123, Meaning::Approved,
                Sha256(kVersion), kSha256)
        .value();
}

TEST(Signature, BindsEveryByteOfTheRecordAndOfWhatItSigned) {
    const Signature signature = Approval();
    const std::string content = Sha256(kVersion);
    // The untouched signature must verify first; otherwise every false result below would prove
    // nothing.
    ASSERT_TRUE(Verify(signature, content, kSha256));

    // What was signed, changed anywhere.
    for (std::size_t i = 0; i < kVersion.size(); ++i) {
        std::string changed = kVersion;
        // Flipping the lowest bit always changes the byte.
        changed[i] = static_cast<char>(changed[i] ^ 0x01);
        EXPECT_FALSE(Verify(signature, Sha256(changed), kSha256)) << "content byte " << i;
    }
    // Each text field of the record, changed at each byte.
    for (std::string Signature::*field : {&Signature::account, &Signature::fullName,
                                          &Signature::contentSha256, &Signature::sealSha256}) {
        for (std::size_t i = 0; i < (signature.*field).size(); ++i) {
            Signature changed = signature;
            char& byte = (changed.*field)[i];
            // Writing 'a', or 'b' where 'a' already stands, always changes the byte.
            byte = byte == 'a' ? 'b' : 'a';
            EXPECT_FALSE(Verify(changed, content, kSha256)) << "byte " << i;
        }
    }
    Signature later = signature;
    // One millisecond later is enough to break the seal.
    later.utcMs += 1;
    EXPECT_FALSE(Verify(later, content, kSha256));
    // Every meaning except Approved must fail against an approval's seal.
    for (const Meaning other : {Meaning::Authored, Meaning::Reviewed, Meaning::Released,
                                Meaning::Rework, Meaning::Scrapped}) {
        Signature changed = signature;
        changed.meaning = other;
        EXPECT_FALSE(Verify(changed, content, kSha256)) << MeaningWord(other);
    }
    Signature longer = signature;
    // A trailing space must break it, so the length is bound, not just the text.
    longer.fullName += " ";
    EXPECT_FALSE(Verify(longer, content, kSha256));
}

// Each field is written as name:length:value. Moving a letter from account to name changes both
// lengths, and a newline with a fake field inside a name is counted in the name's length, so it
// cannot be read as a new line.
TEST(Signature, CanonicalTextKeepsFieldsApart) {
    const std::string hash = Sha256(kVersion);
    const Signature a = Sign("ab", "c", 5, Meaning::Reviewed, hash, kSha256).value();
    const Signature b = Sign("a", "bc", 5, Meaning::Reviewed, hash, kSha256).value();
    const Signature c = Sign("a", "b\nname:1:c", 5, Meaning::Reviewed, hash, kSha256).value();
    EXPECT_NE(CanonicalText(a), CanonicalText(b));
    EXPECT_NE(a.sealSha256, b.sealSha256);
    EXPECT_NE(CanonicalText(b), CanonicalText(c));
    // Worked lengths: "ab" is 2, "5" is 1, "reviewed" is 8, and a SHA-256 hex string is 64.
    EXPECT_EQ(CanonicalText(a),
              "haldra-signature 1\naccount:2:ab\nname:1:c\nutc-ms:1:5\nmeaning:8:reviewed\n"
              "content-sha256:64:" +
                  hash + "\n");
}

TEST(Signature, SignRefusesWhatCannotBeBound) {
    const std::string hash = Sha256(kVersion);
    std::string upper = hash;
    // Only the first two characters become capitals; every other character is left as it was.
    upper[0] = 'A';
    upper[1] = 'B';
    struct Case {
        const char* what;
        std::string account, name, content;
    };
    const std::vector<Case> cases = {
        {"no account", " ", "Eve", hash},
        {"no name", "eve", "", hash},
        {"content not hashed", "eve", "Eve", kVersion},
        {"hash too short", "eve", "Eve", hash.substr(1)},
        {"hash in capitals", "eve", "Eve", upper},
    };
    for (const Case& c : cases) {
        const Outcome<Signature> signature =
            Sign(c.account, c.name, 1, Meaning::Approved, c.content, kSha256);
        EXPECT_FALSE(signature.ok()) << c.what;
        // Each refusal carries a reason.
        EXPECT_FALSE(signature.why().empty()) << c.what;
    }
}

// WhyNotApproval returns an empty string when the approval stands and otherwise a reason. Approval
// needs the ProcessEngineer or Quality role, and a non-author who holds one.
TEST(Signature, AuthorNeverApprovesTheirOwnVersion) {
    struct Case {
        const char* what;
        Signature approval;
        Roles roles;
        std::string author;
        const char* refusal;  // nullptr: the approval stands
    };
    Signature reviewed = Approval();
    reviewed.meaning = Meaning::Reviewed;
    const std::vector<Case> cases = {
        {"engineer approves another's", Approval(), {Role::ProcessEngineer}, "adam", nullptr},
        {"quality approves another's", Approval(), {Role::Quality}, "adam", nullptr},
        {"author approves", Approval(), {Role::ProcessEngineer}, "eve", "author"},
        {"author in other case and spaces", Approval("Eve "), {Role::Quality}, " eVe", "author"},
        {"author with every role",
         Approval(),
         {Role::ProcessEngineer, Role::Quality, Role::Administrator},
         "eve",
         "author"},
        {"operator", Approval(), {Role::Operator}, "adam", "process engineer or quality"},
        {"administrator alone",
         Approval(),
         {Role::Administrator},
         "adam",
         "process engineer or quality"},
        {"no author", Approval(), {Role::Quality}, " ", "no author"},
        {"a review is no approval", reviewed, {Role::Quality}, "adam", "not \"approved\""},
    };
    for (const Case& c : cases) {
        const std::string why = WhyNotApproval(c.approval, c.roles, c.author);
        if (c.refusal == nullptr) {
            EXPECT_EQ(why, "") << c.what;
        } else {
            EXPECT_NE(why.find(c.refusal), std::string::npos) << c.what << ": \"" << why << "\"";
        }
    }
}

// Six meanings yield six distinct words and six distinct sentences, so no two meanings can be
// confused in a record or on screen.
TEST(Signature, EveryMeaningHasItsOwnWordAndSentence) {
    std::set<std::string_view> words;
    std::set<std::string_view> sentences;
    for (const Meaning meaning : {Meaning::Authored, Meaning::Reviewed, Meaning::Approved,
                                  Meaning::Released, Meaning::Rework, Meaning::Scrapped}) {
        words.insert(MeaningWord(meaning));
        sentences.insert(MeaningText(meaning));
    }
    EXPECT_EQ(words.size(), 6U);
    EXPECT_EQ(sentences.size(), 6U);
}

}  // namespace
}  // namespace haldra::production
