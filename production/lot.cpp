/*
 * Applies the lot rules as value changes. Judge turns a cure report and the per-step windows into
 * a pass, or a fail that joins every fault found. Each Lot change copies *this, alters the copy
 * and returns it in an Outcome, so a refusal leaves the caller's lot as it was. The state goes
 * Active to OnHold through a failing RecordCure, then OnHold to Active or Scrapped through
 * Dispose. The sets cured_, rework_ and failed_ carry the serials across these steps.
 */
#include "production/lot.h"

#include <cmath>
#include <cstdio>

namespace haldra::production {

namespace {

std::string Number(double value) {
    char text[32];
    // %g keeps six significant digits, so 123.4567 appears in a message as 123.457.
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

bool Blank(std::string_view text) {
    for (const char c : text) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
            return false;
        }
    }
    return true;
}

bool ValidWindow(const Tolerance& tolerance) {
    return std::isfinite(tolerance.nominal) && std::isfinite(tolerance.percent) &&
           tolerance.nominal > 0 && tolerance.percent >= 0;
}

// One value against its window: empty when it passes.
std::string Judged(std::size_t step, const char* what, const char* unit, double measured,
                   const std::optional<Tolerance>& window) {
    if (!window) {
        // With no window only finiteness is judged: a NaN or infinite value fails as "measured no
        // dose", while any finite value passes.
        return std::isfinite(measured) ? std::string()
                                       : "step " + std::to_string(step) + " measured no " + what;
    }
    if (!ValidWindow(*window)) {
        return "step " + std::to_string(step) + " has no valid " + what + " window";
    }
    if (Within(measured, *window)) {
        return {};
    }
    return "step " + std::to_string(step) + " " + what + " " + Number(measured) + " " + unit +
           " is outside " + Number(window->nominal) + " " + unit + " ± " + Number(window->percent) +
           " %";
}

}  // namespace

bool Within(double measured, const Tolerance& tolerance) {
    if (!ValidWindow(tolerance) || !std::isfinite(measured)) {
        return false;
    }
    // With nominal 200 and percent 5, the allowance is 10, so 190 and 210 both pass and 210.1
    // fails.
    const double allowed = tolerance.nominal * tolerance.percent / 100.0;
    return measured >= tolerance.nominal - allowed && measured <= tolerance.nominal + allowed;
}

Judgement Judge(const CureReport& report, const std::vector<StepWindow>& windows) {
    std::vector<std::string> faults;
    if (!report.completed) {
        faults.push_back("the cure did not complete");
    }
    // The step count is checked only when windows are given. Extra report steps get an empty
    // StepWindow and are judged for finiteness alone.
    if (!windows.empty() && windows.size() != report.steps.size()) {
        faults.push_back("the unit reported " + std::to_string(report.steps.size()) +
                         " steps for a profile of " + std::to_string(windows.size()));
    }
    for (std::size_t i = 0; i < report.steps.size(); ++i) {
        const StepWindow window = i < windows.size() ? windows[i] : StepWindow{};
        for (std::string fault :
             {Judged(i + 1, "dose", "mJ/cm²", report.steps[i].dose, window.dose),
              Judged(i + 1, "intensity", "mW/cm²", report.steps[i].intensity, window.intensity)}) {
            if (!fault.empty()) {
                faults.push_back(std::move(fault));
            }
        }
    }
    if (faults.empty()) {
        return {Verdict::Pass, {}};
    }
    // The faults are joined with "; ", e.g. "The cure failed: the cure did not complete; step 2
    // dose 180 mJ/cm² is outside 200 mJ/cm² ± 5 %."
    std::string why = "The cure failed: ";
    for (std::size_t i = 0; i < faults.size(); ++i) {
        why += (i == 0 ? "" : "; ") + faults[i];
    }
    return {Verdict::Fail, why + "."};
}

std::string_view LotStateWord(LotState state) {
    switch (state) {
        case LotState::Active:
            return "active";
        case LotState::OnHold:
            return "on hold";
        case LotState::Scrapped:
            return "scrapped";
    }
    return "unknown";
}

Meaning MeaningOf(DispositionKind kind) {
    switch (kind) {
        case DispositionKind::Release:
            return Meaning::Released;
        case DispositionKind::Rework:
            return Meaning::Rework;
        case DispositionKind::Scrap:
            return Meaning::Scrapped;
    }
    return Meaning::Scrapped;
}

Outcome<Lot> Lot::Open(std::string id) {
    // An empty id counts as blank too, since the loop in Blank never runs.
    if (Blank(id)) {
        return Outcome<Lot>::Refused("A lot needs its number.");
    }
    Lot lot;
    lot.id_ = std::move(id);
    return Outcome<Lot>::Accepted(std::move(lot));
}

std::string Lot::WhyNoCure(const std::optional<std::string>& serial) const {
    switch (state_) {
        case LotState::Active:
            break;
        case LotState::OnHold:
            // The stored judgement follows, so the panel shows why the lot was held.
            return "Lot " + id_ + " is on hold until quality signs a disposition. " + holdReason_;
        case LotState::Scrapped:
            return "Lot " + id_ + " was scrapped; nothing is cured in it again.";
    }
    // With no serial none of the serial rules apply, and RecordCure records nothing in cured_.
    if (serial) {
        if (Blank(*serial)) {
            return "The part serial is empty.";
        }
        // A serial in rework_ may be cured once more; RecordCure then removes it, so a second
        // repeat needs another rework.
        if (cured_.contains(*serial) && !rework_.contains(*serial)) {
            return "Serial " + *serial + " was cured in lot " + id_ +
                   " before; it is cured again only when a signed rework names it.";
        }
    }
    return {};
}

Outcome<Lot> Lot::RecordCure(const std::optional<std::string>& serial,
                             const Judgement& judgement) const {
    if (std::string why = WhyNoCure(serial); !why.empty()) {
        return Outcome<Lot>::Refused(std::move(why));
    }
    Lot next = *this;
    if (serial) {
        next.cured_.insert(*serial);
        next.rework_.erase(*serial);
    }
    if (judgement.verdict == Verdict::Fail) {
        next.state_ = LotState::OnHold;
        // failed_ keeps only the serial of the cure that caused the hold. Further cures are
        // refused while on hold, so it cannot grow before Dispose clears it.
        next.holdReason_ = judgement.why.empty() ? "The cure failed." : judgement.why;
        next.failed_.clear();
        if (serial) {
            next.failed_.insert(*serial);
        }
    }
    return Outcome<Lot>::Accepted(std::move(next));
}

Outcome<Lot> Lot::Dispose(const Disposition& disposition, Roles signerRoles) const {
    // The checks run in this order, so a scrapped lot gets its own message before the not-on-hold
    // refusal.
    if (state_ == LotState::Scrapped) {
        return Outcome<Lot>::Refused("Lot " + id_ + " was scrapped; it takes no disposition.");
    }
    if (state_ != LotState::OnHold) {
        return Outcome<Lot>::Refused("Lot " + id_ +
                                     " is not on hold; only a held lot takes a disposition.");
    }
    if (!signerRoles.Has(Role::Quality)) {
        return Outcome<Lot>::Refused("A disposition takes the quality role.");
    }
    if (Blank(disposition.signerAccount) || Blank(disposition.signerName)) {
        return Outcome<Lot>::Refused("A disposition names its signer's account and full name.");
    }
    if (Blank(disposition.reason)) {
        return Outcome<Lot>::Refused("A disposition needs a reason.");
    }
    if (disposition.kind != DispositionKind::Rework && !disposition.serials.empty()) {
        return Outcome<Lot>::Refused(
            "Only a rework names serials to cure again; a release or scrap names none.");
    }
    for (const std::string& serial : disposition.serials) {
        if (!cured_.contains(serial)) {
            return Outcome<Lot>::Refused("The rework names serial " + serial +
                                         ", which was never cured in lot " + id_ + ".");
        }
    }

    Lot next = *this;
    Disposition kept = disposition;
    switch (disposition.kind) {
        case DispositionKind::Release:
            next.state_ = LotState::Active;
            break;
        case DispositionKind::Rework: {
            next.state_ = LotState::Active;
            // The rework covers the failed serial plus those named. Held as a std::set, the list
            // is sorted and deduplicated: failed {"S7"} with named {"S2","S7"} records
            // {"S2","S7"}, and the record keeps this union rather than the names as given.
            std::set<std::string> again = failed_;
            again.insert(disposition.serials.begin(), disposition.serials.end());
            kept.serials.assign(again.begin(), again.end());
            next.rework_.insert(again.begin(), again.end());
            break;
        }
        case DispositionKind::Scrap:
            next.state_ = LotState::Scrapped;
            // Scrap withdraws any rework permission still open, but cured_ is kept so the lot's
            // history stays complete.
            next.rework_.clear();
            break;
    }
    // Every kind of disposition ends the hold, so the reason and the failed serial are cleared for
    // all three.
    next.holdReason_.clear();
    next.failed_.clear();
    next.dispositions_.push_back(std::move(kept));
    return Outcome<Lot>::Accepted(std::move(next));
}

}  // namespace haldra::production
