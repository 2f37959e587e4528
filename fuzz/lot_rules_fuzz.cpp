// A lot through any sequence of cures and dispositions, held against a
// model of what must stay true: no cure starts or is booked on a lot on
// hold or scrapped; a part serial is cured again only after a signed rework
// names it, and once per rework; a failed cure always puts the lot on hold;
// only quality, with a reason, disposes of a held lot; scrapped is for
// good; a refusal always says why and leaves the lot as it was.
//
// Input: events of three bytes each: what happens and to which serial,
// the signer's roles and how the disposition is filled in, and the measured
// dose against a window of 100 ± 10.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "production/lot.h"

namespace haldra::fuzz {
namespace {

using production::Disposition;
using production::DispositionKind;
using production::Judgement;
using production::Lot;
using production::LotState;
using production::Outcome;
using production::Role;
using production::Roles;
using production::Verdict;

// What the rules must come to, kept apart from how Lot keeps it.
struct Model {
    // Starts Active to match the freshly opened lot; only a failed cure moves it to OnHold, and
    // only an accepted disposition moves it out.
    LotState state = LotState::Active;
    // Every serial with at least one booked cure, checked against the lot's curedSerials() after
    // each event.
    std::set<std::string> cured;
    // Serials a rework has named, each good for one more cure: a booked cure erases the serial
    // again, and a scrap clears the whole set.
    std::set<std::string> allowedAgain;
    // The serial of the cure that put the lot on hold, if it had one; a rework's record must
    // include it even when the disposition does not name it.
    std::optional<std::string> failed;

    // A cure without a serial only needs an active lot; with one, the serial must be new or freed
    // by a rework, e.g. S1 cured once is refused until a rework names S1.
    bool MayCure(const std::optional<std::string>& serial) const {
        return state == LotState::Active &&
               (!serial || !cured.contains(*serial) || allowedAgain.contains(*serial));
    }
};

std::string Words(LotState state) {
    return std::string(production::LotStateWord(state));
}

// A refusal must be a non-empty sentence ending in a full stop.
void RequireReason(const std::string& why, const char* what) {
    Require(!why.empty() && why.back() == '.',
            [&] { return std::string(what) + " refused with " + Quoted(why); });
}

// Compares state, cured and rework serials and dispositions; the hold reason is not compared.
void RequireSameLot(const Lot& before, const Lot& after, const char* what) {
    Require(before.state() == after.state() && before.curedSerials() == after.curedSerials() &&
                before.reworkSerials() == after.reworkSerials() &&
                before.dispositions() == after.dispositions(),
            [&] { return std::string(what) + " changed the lot"; });
}

// Bit n of the byte adds the role whose value is n; callers pass how >> 4, so only roles with
// values 0 to 3 can be chosen.
Roles RolesFromBits(std::uint8_t bits) {
    Roles roles;
    for (const Role role : production::kAllRoles) {
        if ((bits & (1U << static_cast<unsigned>(role))) != 0) {
            roles.Add(role);
        }
    }
    return roles;
}

void Cure(Lot& lot, Model& model, const std::optional<std::string>& serial, std::uint8_t dose,
          bool completed) {
    // The model's answer and WhyNoCure must agree before anything is booked, so both the question
    // and the booking are checked.
    const bool mayCure = model.MayCure(serial);
    const std::string why = lot.WhyNoCure(serial);
    Require(why.empty() == mayCure, [&] {
        return "a cure of " + Quoted(serial.value_or("no serial")) + " on a lot " +
               Words(model.state) + ": the model says " + (mayCure ? "yes" : "no") +
               ", the lot says " + Quoted(why);
    });
    // One step judged against a window of 100 ± 10.
    const Judgement judgement =
        production::Judge({completed, {{static_cast<double>(dose), 0.0}}},
                          {production::StepWindow{production::Tolerance{100, 10}, {}}});
    // Only a completed step with a dose of 90 to 110 passes: 111, or an incomplete step at 100,
    // must fail and carry a reason.
    const bool passes = completed && dose >= 90 && dose <= 110;
    Require((judgement.verdict == Verdict::Pass) == passes && judgement.why.empty() == passes,
            [&] { return "dose " + std::to_string(dose) + " judged " + Quoted(judgement.why); });

    // RecordCure returns a new lot and leaves lot itself as it was, which is what lets the harness
    // compare before and after on a refusal.
    const Outcome<Lot> after = lot.RecordCure(serial, judgement);
    Require(after.ok() == mayCure, [&] {
        return "a cure of " + Quoted(serial.value_or("no serial")) + " booked on a lot " +
               Words(model.state) + ": " + (after.ok() ? "accepted" : after.why());
    });
    if (!after.ok()) {
        RequireReason(after.why(), "a cure");
        return;
    }
    if (serial) {
        model.cured.insert(*serial);
        model.allowedAgain.erase(*serial);
    }
    // A failed cure is still booked, and it holds the lot.
    if (!passes) {
        model.state = LotState::OnHold;
        model.failed = serial;
    }
    Require(after.value().state() == model.state, [&] {
        return "after a cure the lot is " + Words(after.value().state()) + ", not " +
               Words(model.state);
    });
    Require(model.state != LotState::OnHold || !after.value().holdReason().empty(),
            "a held lot gives no reason");
    // The lot is replaced only after every check on the accepted cure has passed.
    lot = after.value();
}

// Bits of how fill the disposition: bit 0 gives the reason "checked", else bit 1 a blank " " and
// otherwise an empty one; bit 2 empties the signer account; bit 3 names the picked serial.
void Dispose(Lot& lot, Model& model, DispositionKind kind, Roles roles, std::uint8_t how,
             const std::optional<std::string>& named) {
    Disposition disposition;
    disposition.kind = kind;
    disposition.reason = (how & 1) != 0 ? "checked" : ((how & 2) != 0 ? " " : "");
    disposition.signerAccount = (how & 4) != 0 ? "" : "qa1";
    disposition.signerName = "Quinn Adler";
    if (named && (how & 8) != 0) {
        disposition.serials.push_back(*named);
    }
    // A named serial is only acceptable on a rework of a serial already cured; a release or scrap
    // naming one must be refused.
    const bool namedAllowed =
        disposition.serials.empty() ||
        (kind == DispositionKind::Rework && model.cured.contains(disposition.serials.front()));
    const bool accept = model.state == LotState::OnHold && roles.Has(Role::Quality) &&
                        disposition.reason == "checked" && !disposition.signerAccount.empty() &&
                        namedAllowed;
    const Outcome<Lot> after = lot.Dispose(disposition, roles);
    Require(after.ok() == accept, [&] {
        return "a disposition on a lot " + Words(model.state) + ": the model says " +
               (accept ? "yes" : "no") + ", the lot says " + (after.ok() ? "yes" : after.why());
    });
    if (!after.ok()) {
        RequireReason(after.why(), "a disposition");
        return;
    }
    // The record the lot kept, whose serials may go beyond what the disposition named.
    const Disposition& kept = after.value().dispositions().back();
    switch (kind) {
        case DispositionKind::Release:
            model.state = LotState::Active;
            Require(kept.serials.empty(), "a release lets serials be cured again");
            break;
        case DispositionKind::Rework: {
            model.state = LotState::Active;
            std::set<std::string> expected(disposition.serials.begin(), disposition.serials.end());
            if (model.failed) {
                expected.insert(*model.failed);
            }
            const std::set<std::string> recorded(kept.serials.begin(), kept.serials.end());
            // The record must hold the named serial plus the one whose cure failed, no more and no
            // fewer; all of them may then be cured once more.
            Require(recorded == expected,
                    "a rework's record does not name exactly the failed and the named serials");
            model.allowedAgain.insert(recorded.begin(), recorded.end());
            break;
        }
        case DispositionKind::Scrap:
            model.state = LotState::Scrapped;
            // Scrapped is final, so no serial keeps a permission to be cured again.
            model.allowedAgain.clear();
            break;
    }
    // Every accepted disposition ends the hold, so the failed serial is no longer owed a rework.
    model.failed.reset();
    Require(after.value().state() == model.state && after.value().holdReason().empty(),
            "a disposition leaves the lot in another state than it should");
    // lot is still the lot from before the disposition here, so this checks that exactly one
    // record was added.
    Require(after.value().dispositions().size() == lot.dispositions().size() + 1,
            "a disposition is not kept");
    lot = after.value();
}

}  // namespace
}  // namespace haldra::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace haldra::fuzz;
    // Every run starts from the same new, active lot with nothing cured.
    Lot lot = Lot::Open("L-1").value();
    Model model;
    for (std::size_t i = 0; i + 2 < size; i += 3) {
        const std::uint8_t what = data[i];
        const std::uint8_t how = data[i + 1];
        const std::uint8_t dose = data[i + 2];
        // Four serials, or none, so that repeats are frequent.
        const unsigned pick = (what >> 3) % 5;
        // Picks 0 to 3 give serials S0 to S3, and pick 4 gives a cure or disposition with no
        // serial.
        const std::optional<std::string> serial =
            pick == 4 ? std::nullopt : std::optional<std::string>("S" + std::to_string(pick));
        const Lot before = lot;
        const Model modelBefore = model;
        // The low two bits of the first byte choose the event, and bit 7 of the second byte marks
        // a cure as not completed.
        switch (what % 4) {
            case 0:
                Cure(lot, model, serial, dose, (how & 0x80) == 0);
                break;
            case 1:
                Dispose(lot, model, DispositionKind::Release, RolesFromBits(how >> 4), how, serial);
                break;
            case 2:
                Dispose(lot, model, DispositionKind::Rework, RolesFromBits(how >> 4), how, serial);
                break;
            default:
                Dispose(lot, model, DispositionKind::Scrap, RolesFromBits(how >> 4), how, serial);
                break;
        }
        // Once scrapped, whatever event follows must leave the lot scrapped.
        if (modelBefore.state == LotState::Scrapped) {
            Require(lot.state() == LotState::Scrapped, "a scrapped lot came back");
        }
        // When the model's state and sets come out unchanged, which includes every refusal, the
        // lot's own record must be unchanged too.
        if (model.state == modelBefore.state && model.cured == modelBefore.cured &&
            model.allowedAgain == modelBefore.allowedAgain) {
            RequireSameLot(before, lot, "a refused event");
        }
        Require(lot.curedSerials() == model.cured, "the lot counts other serials as cured");
    }
    return 0;
}
