// A lot under controlled production and the rules a cure keeps against
// it. A cure that fails puts its lot on hold until quality signs what
// becomes of it; a part serial is cured once in a lot unless a signed
// rework names it again. Pure rules on a value: every change returns the
// lot as it becomes, or a refusal in words, and leaves the old value as it
// was, so that the panel can show the refusal and the journal can keep both.
//
// The flow at the station: WhyNoCure before the lamp starts; Judge on what
// the unit measured; RecordCure with that judgement; Dispose when quality
// signs a held lot. One cure runs on a lot at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "production/outcome.h"
#include "production/role.h"
#include "production/signature.h"

namespace haldra::production {

// The process window of one value: it passes when it lies within percent
// of nominal either side, both ends included. Recipes state dose and
// intensity as nominal and tolerance, so the window is kept as they say it.
// A window with a nominal that is not above zero, or a percent below zero
// or not finite, passes nothing: a broken recipe must not pass parts.
struct Tolerance {
    double nominal = 0;
    double percent = 0;
};
bool Within(double measured, const Tolerance& tolerance);

// The windows of one step of the profile; a value without one is not judged.
struct StepWindow {
    std::optional<Tolerance> dose;       // mJ/cm²
    std::optional<Tolerance> intensity;  // mW/cm²
};

struct StepMeasurement {
    double dose = 0;
    double intensity = 0;
};

// What the unit reports once a cure ends.
struct CureReport {
    bool completed = false;  // false: stopped, aborted or lost before its end
    std::vector<StepMeasurement> steps;
};

enum class Verdict : std::uint8_t { Pass, Fail };

struct Judgement {
    Verdict verdict = Verdict::Fail;
    std::string why;  // empty for a pass; every failed value for a fail
};

// Pass when the cure completed and every value with a window lies in it.
// windows: one per step of the profile, or none at all when the profile
// has no windows; a report with another number of steps than the windows
// fails, as does any measured value that is not a finite number.
Judgement Judge(const CureReport& report, const std::vector<StepWindow>& windows);

enum class LotState : std::uint8_t { Active, OnHold, Scrapped };
// "active", "on hold", "scrapped"
std::string_view LotStateWord(LotState state);

enum class DispositionKind : std::uint8_t { Release, Rework, Scrap };
// Released, Rework, Scrapped: what the disposition's signature means.
Meaning MeaningOf(DispositionKind kind);

// Quality's signed decision on a held lot.
//  Release: the lot is active again; the parts that failed stay cured.
//  Rework:  the lot is active again and the serials that failed, with any
//           further serials of the lot it names, may be cured once more.
//  Scrap:   the lot ends; nothing is cured in it again.
struct Disposition {
    DispositionKind kind = DispositionKind::Release;
    std::string reason;
    std::string signerAccount;
    std::string signerName;
    std::int64_t utcMs = 0;
    // Rework only: further serials of the lot to cure again. In the lot's
    // record, every serial the rework let be cured again.
    std::vector<std::string> serials;

    bool operator==(const Disposition&) const = default;
};

class Lot {
  public:
    // A new lot is active with nothing cured; its id must not be empty.
    static Outcome<Lot> Open(std::string id);

    const std::string& id() const { return id_; }
    LotState state() const { return state_; }
    // Why the lot is held: the failed cure's judgement. Empty unless on hold.
    const std::string& holdReason() const { return holdReason_; }
    const std::set<std::string>& curedSerials() const { return cured_; }
    // Serials a rework lets be cured once more.
    const std::set<std::string>& reworkSerials() const { return rework_; }
    const std::vector<Disposition>& dispositions() const { return dispositions_; }

    // Empty when a cure may start on the lot, with the part serial where the
    // station asks for one; otherwise why not. No cure starts on a lot on
    // hold or scrapped, nor on a serial cured before in the lot unless a
    // rework names it. A serial, when given, must not be empty.
    std::string WhyNoCure(const std::optional<std::string>& serial) const;

    // The lot after a cure: the serial counts as cured (a pass or a fail),
    // using up its rework; a fail puts the lot on hold with the judgement as
    // the reason. Refused when the cure could not have started.
    Outcome<Lot> RecordCure(const std::optional<std::string>& serial,
                            const Judgement& judgement) const;

    // The lot after quality's disposition, which it keeps. Refused unless
    // the lot is on hold, the signer has the quality role, account and name
    // and the reason are not blank, and a rework names only serials cured
    // in the lot (release and scrap name none).
    Outcome<Lot> Dispose(const Disposition& disposition, Roles signerRoles) const;

  private:
    Lot() = default;

    std::string id_;
    LotState state_ = LotState::Active;
    std::string holdReason_;
    std::set<std::string> cured_;
    std::set<std::string> rework_;
    // The serial of the cure that put the lot on hold, if it had one.
    std::set<std::string> failed_;
    std::vector<Disposition> dispositions_;
};

}  // namespace haldra::production
