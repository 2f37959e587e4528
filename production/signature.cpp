/*
 * Builds and checks electronic signatures. Sign requires a non-blank account and name and a
 * 64-digit lowercase hex content hash, then seals the record with the caller's SHA-256 of
 * CanonicalText. Verify recomputes that seal and compares the content hash with the current one,
 * so an edit to any field or to the signed content makes it false. MeaningWord and MeaningText
 * read the same table row, and WhyNotApproval applies the approval rules, comparing accounts after
 * the same folding Sign uses for its blank checks.
 */
#include "production/signature.h"

#include <array>

namespace haldra::production {

namespace {

struct MeaningRow {
    Meaning meaning;
    std::string_view word;
    std::string_view text;
};

// The word goes into the canonical text, so changing a word here changes the seal of every
// signature that uses it, and Verify then fails on those already made.
constexpr std::array<MeaningRow, 6> kMeanings = {{
    {Meaning::Authored, "authored", "I wrote this version."},
    {Meaning::Reviewed, "reviewed", "I reviewed this version."},
    {Meaning::Approved, "approved", "I approve this version for production."},
    {Meaning::Released, "released", "I release this lot for production as it is."},
    {Meaning::Rework, "rework", "I release this lot for rework of the parts named."},
    {Meaning::Scrapped, "scrapped", "I scrap this lot: no part of it is cured again."},
}};

const MeaningRow& RowOf(Meaning meaning) {
    for (const MeaningRow& row : kMeanings) {
        if (row.meaning == meaning) {
            return row;
        }
    }
    // Reached only by a value outside the six meanings; it answers as Authored rather than with no
    // row.
    return kMeanings[0];
}

// Uppercase digits are refused, so two spellings of one hash cannot both pass the plain string
// comparison in Verify.
bool IsSha256Hex(std::string_view text) {
    if (text.size() != 64) {
        return false;
    }
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

// The count comes before the bytes: "Ann" as name gives "name:3:Ann\n", so a newline or colon
// inside a value cannot pose as another field.
void Field(std::string& out, std::string_view name, std::string_view bytes) {
    out += name;
    out += ':';
    out += std::to_string(bytes.size());
    out += ':';
    out += bytes;
    out += '\n';
}

// Trims spaces and tabs at both ends and lowercases ASCII letters only, e.g. " Anna\t" gives
// "anna".
std::string Folded(std::string_view account) {
    while (!account.empty() && (account.front() == ' ' || account.front() == '\t')) {
        account.remove_prefix(1);
    }
    while (!account.empty() && (account.back() == ' ' || account.back() == '\t')) {
        account.remove_suffix(1);
    }
    std::string out(account);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

}  // namespace

std::string_view MeaningWord(Meaning meaning) {
    return RowOf(meaning).word;
}
std::string_view MeaningText(Meaning meaning) {
    return RowOf(meaning).text;
}

std::string CanonicalText(const Signature& signature) {
    std::string out = "haldra-signature 1\n";
    Field(out, "account", signature.account);
    Field(out, "name", signature.fullName);
    Field(out, "utc-ms", std::to_string(signature.utcMs));
    Field(out, "meaning", MeaningWord(signature.meaning));
    Field(out, "content-sha256", signature.contentSha256);
    return out;
}

Outcome<Signature> Sign(std::string account, std::string fullName, std::int64_t utcMs,
                        Meaning meaning, std::string contentSha256, const Sha256Hex& sha256) {
    // Folding only tests for blankness; the account is kept and sealed exactly as given.
    if (Folded(account).empty()) {
        return Outcome<Signature>::Refused("A signature needs the signer's account.");
    }
    if (Folded(fullName).empty()) {
        return Outcome<Signature>::Refused("A signature needs the signer's full name.");
    }
    if (!IsSha256Hex(contentSha256)) {
        return Outcome<Signature>::Refused(
            "What is signed must be named by its SHA-256 as 64 lowercase hex digits.");
    }
    Signature signature{
        std::move(account), std::move(fullName), utcMs, meaning, std::move(contentSha256), {}};
    // The seal field is still empty here, and CanonicalText leaves it out in any case.
    signature.sealSha256 = sha256(CanonicalText(signature));
    return Outcome<Signature>::Accepted(std::move(signature));
}

bool Verify(const Signature& signature, std::string_view currentContentSha256,
            const Sha256Hex& sha256) {
    // Both hashes must be well formed before they are compared, and the seal is recomputed over
    // the current fields.
    return IsSha256Hex(signature.contentSha256) &&
           signature.contentSha256 == currentContentSha256 && IsSha256Hex(signature.sealSha256) &&
           signature.sealSha256 == sha256(CanonicalText(signature));
}

std::string WhyNotApproval(const Signature& approval, Roles signerRoles,
                           std::string_view draftAuthorAccount) {
    if (approval.meaning != Meaning::Approved) {
        return "The signature means \"" + std::string(MeaningWord(approval.meaning)) +
               "\", not \"approved\".";
    }
    if (!signerRoles.Has(Role::ProcessEngineer) && !signerRoles.Has(Role::Quality)) {
        return "Approving a version takes the process engineer or quality role.";
    }
    // Without this check a blank author would not match a non-blank approver, and the approval
    // would pass.
    if (Folded(draftAuthorAccount).empty()) {
        return "The version names no author, so the approver cannot be shown to be another.";
    }
    if (Folded(approval.account) == Folded(draftAuthorAccount)) {
        return "The author of a version may not approve it; another process engineer or "
               "quality must.";
    }
    // An empty string means the approval stands.
    return {};
}

}  // namespace haldra::production
