// Electronic signatures on what the station keeps: an approved profile
// version, a lot's disposition. A signature names who signed, when, and
// what the signing means, and holds the SHA-256 of exactly the bytes
// signed; its seal is the SHA-256 of its own canonical text, so that
// changing any field of the record or any byte of what it signed shows.
//
// The library computes no hash itself: the caller passes the SHA-256 it
// already has, so that these rules need nothing but the standard library.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "production/outcome.h"
#include "production/role.h"

namespace haldra::production {

// The SHA-256 of the bytes, as 64 lowercase hexadecimal digits.
using Sha256Hex = std::function<std::string(std::string_view bytes)>;

enum class Meaning : std::uint8_t { Authored, Reviewed, Approved, Released, Rework, Scrapped };

// The one word the canonical text and the journal keep: "authored",
// "reviewed", "approved", "released", "rework", "scrapped".
std::string_view MeaningWord(Meaning meaning);
// The sentence the signer reads before signing, e.g. "I approve this
// version for production."
std::string_view MeaningText(Meaning meaning);

struct Signature {
    std::string account;   // the signer's sign-in name
    std::string fullName;  // as the record shows it
    std::int64_t utcMs = 0;
    Meaning meaning = Meaning::Authored;
    std::string contentSha256;  // of exactly what was signed
    std::string sealSha256;     // of CanonicalText(*this)

    bool operator==(const Signature&) const = default;
};

// The fields but the seal, each as "<name>:<byte count>:<bytes>\n" after a
// first line naming the format: no field's bytes can pass for another's.
std::string CanonicalText(const Signature& signature);

// A sealed signature, or why not: the account and name must not be empty
// and the content hash must be 64 lowercase hex digits.
Outcome<Signature> Sign(std::string account, std::string fullName, std::int64_t utcMs,
                        Meaning meaning, std::string contentSha256, const Sha256Hex& sha256);

// True while the signature is sealed as made and what it signed still has
// the hash given.
bool Verify(const Signature& signature, std::string_view currentContentSha256,
            const Sha256Hex& sha256);

// Empty when the approval may stand; otherwise why not. An approval means
// Approved, is signed by the process engineer or quality role, and never by
// the draft's author (accounts compared without regard to case or
// surrounding spaces, so that "Anna" cannot approve what "anna" wrote). A
// draft with no author cannot be approved.
std::string WhyNotApproval(const Signature& approval, Roles signerRoles,
                           std::string_view draftAuthorAccount);

}  // namespace haldra::production
