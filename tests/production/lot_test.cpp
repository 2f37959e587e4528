// A lot and the cures against it: what passes a process window, every
// event in every state, who may dispose of a held lot, and when a part
// serial may be cured again.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "production/lot.h"

namespace haldra::production {
namespace {

// The role set holding Quality alone. Every disposition meant to be accepted is made under it, and
// the LotDisposition cases show that Operator, ProcessEngineer and Administrator are refused.
constexpr Roles kQuality{Role::Quality};
// A pass carries an empty reason, which is what the first LotJudge test requires of Judge.
const Judgement kPass{Verdict::Pass, {}};
// HeldLotSaysWhyItIsHeld expects a lot held by this failure to keep this exact text as its hold
// reason.
const Judgement kFail{Verdict::Fail, "The cure failed: step 1 dose 80 mJ/cm² is outside."};

// Builds a disposition that passes every check the cases below can break: a non-blank reason, a
// signer account and a full name. Serials stay empty unless a rework test names some, because
// release and scrap are refused when they name serials.
Disposition Signed(DispositionKind kind, std::vector<std::string> serials = {}) {
    return {kind,          "Checked under the microscope",
            "qa1",         "Quinn Adler",
            1766016000000, std::move(serials)};
}

// Unwraps an outcome that should be accepted. On a refusal, EXPECT_TRUE records the reason and a
// freshly opened lot is returned, so the test goes on to its other checks instead of reading
// value() from a refusal.
Lot Must(const Outcome<Lot>& lot) {
    EXPECT_TRUE(lot.ok()) << lot.why();
    return lot.ok() ? lot.value() : Lot::Open("fallback").value();
}

// A lot with serial "S1" cured and passed, then in the state asked for;
// an on-hold lot is held by the failure of "S2".
Lot InState(LotState state) {
    // Every state begins with S1 cured and passed. The serial tests rely on S1 already being in
    // the cured set.
    Lot lot = Must(Must(Lot::Open("L-100")).RecordCure("S1", kPass));
    if (state != LotState::Active) {
        // The only shown way to hold a lot is a failed cure. The hold reason is then kFail.why.
        lot = Must(lot.RecordCure("S2", kFail));
    }
    if (state == LotState::Scrapped) {
        // Scrap is reached only from on hold, so it is applied after the failure of S2.
        lot = Must(lot.Dispose(Signed(DispositionKind::Scrap), kQuality));
    }
    return lot;
}

TEST(LotJudge, PassesOnlyACompletedCureWithinEveryWindow) {
    const StepWindow dose10{Tolerance{100, 10}, {}};
    const StepWindow intensity5{{}, Tolerance{200, 5}};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        CureReport report;
        std::vector<StepWindow> windows;
        // The fault is only a fragment to find in the reason, so a case pins just the part it is
        // about.
        const char* fault;  // nullptr: a pass
    };
    const std::vector<Case> cases = {
        {"no windows", {true, {{1, 1}}}, {}, nullptr},
        {"both ends of the window", {true, {{90, 0}, {110, 0}}}, {dose10, dose10}, nullptr},
        {"intensity on its own", {true, {{0, 210}}}, {intensity5}, nullptr},
        {"not completed", {false, {{100, 1}}}, {dose10}, "did not complete"},
        {"not completed, no windows", {false, {}}, {}, "did not complete"},
        {"dose below", {true, {{89.9, 0}}}, {dose10}, "step 1 dose 89.9 mJ/cm² is outside 100"},
        {"dose above in step 2",
         {true, {{100, 0}, {110.1, 0}}},
         {dose10, dose10},
         "step 2 dose 110.1"},
        {"intensity above", {true, {{0, 210.5}}}, {intensity5}, "step 1 intensity 210.5"},
        {"a step missing", {true, {{100, 0}}}, {dose10, dose10}, "1 steps for a profile of 2"},
        {"dose not a number", {true, {{nan, 0}}}, {dose10}, "step 1 dose"},
        {"unjudged value not a number", {true, {{100, nan}}}, {dose10}, "measured no intensity"},
        {"negative tolerance",
         {true, {{100, 0}}},
         {StepWindow{Tolerance{100, -1}, {}}},
         "no valid dose window"},
        {"zero nominal",
         {true, {{0, 0}}},
         {StepWindow{Tolerance{0, 10}, {}}},
         "no valid dose window"},
    };
    for (const Case& c : cases) {
        // Judge is given one window per profile step. A report with fewer steps than windows fails
        // with a count message.
        const Judgement judgement = Judge(c.report, c.windows);
        if (c.fault == nullptr) {
            EXPECT_EQ(judgement.verdict, Verdict::Pass) << c.what << ": " << judgement.why;
            // A pass must also leave the reason empty, not just set the verdict.
            EXPECT_EQ(judgement.why, "") << c.what;
        } else {
            EXPECT_EQ(judgement.verdict, Verdict::Fail) << c.what;
            EXPECT_NE(judgement.why.find(c.fault), std::string::npos)
                << c.what << ": \"" << judgement.why << "\"";
        }
    }
}

// Every fault goes into one sentence in a fixed order: completion first, then each step's dose
// before its intensity, joined by "; " and ended with ".". Here 50 lies outside 90–110 for both
// dose and intensity.
TEST(LotJudge, ListsEveryFault) {
    const Judgement judgement =
        Judge({false, {{50, 50}}}, {StepWindow{Tolerance{100, 10}, Tolerance{100, 10}}});
    EXPECT_EQ(judgement.why,
              "The cure failed: the cure did not complete; step 1 dose 50 mJ/cm² is outside "
              "100 mJ/cm² ± 10 %; step 1 intensity 50 mW/cm² is outside 100 mW/cm² ± 10 %.");
}

// Six events in each of three states gives eighteen cases. Every event is tried in every state, so
// a new transition has to change an explicit line here.
TEST(LotTransitions, EveryEventInEveryState) {
    using Event = std::function<Outcome<Lot>(const Lot&)>;
    // Lot has no start event. WhyNoCure is wrapped so that an empty reason counts as accepting a
    // cure of S3 and returns the lot unchanged.
    const auto start = [](const Lot& lot) -> Outcome<Lot> {
        const std::string why = lot.WhyNoCure("S3");
        return why.empty() ? Outcome<Lot>::Accepted(lot) : Outcome<Lot>::Refused(why);
    };
    // S3 is a new serial in every state, so only the lot's state can refuse it.
    const auto pass = [](const Lot& lot) { return lot.RecordCure("S3", kPass); };
    const auto fail = [](const Lot& lot) { return lot.RecordCure("S3", kFail); };
    const auto dispose = [](DispositionKind kind) {
        return [kind](const Lot& lot) { return lot.Dispose(Signed(kind), kQuality); };
    };
    struct Case {
        LotState from;
        const char* event;
        Event apply;
        // An empty optional means the event must be refused. The refusal text must then contain
        // the fragment below.
        std::optional<LotState> to;  // none: refused
        const char* refusal = "";
    };
    using enum LotState;
    const std::vector<Case> cases = {
        {Active, "start", start, Active},
        {Active, "pass", pass, Active},
        {Active, "fail", fail, OnHold},
        {Active, "release", dispose(DispositionKind::Release), {}, "not on hold"},
        {Active, "rework", dispose(DispositionKind::Rework), {}, "not on hold"},
        {Active, "scrap", dispose(DispositionKind::Scrap), {}, "not on hold"},
        {OnHold, "start", start, {}, "on hold until quality signs"},
        {OnHold, "pass", pass, {}, "on hold until quality signs"},
        {OnHold, "fail", fail, {}, "on hold until quality signs"},
        {OnHold, "release", dispose(DispositionKind::Release), Active},
        {OnHold, "rework", dispose(DispositionKind::Rework), Active},
        {OnHold, "scrap", dispose(DispositionKind::Scrap), Scrapped},
        {Scrapped, "start", start, {}, "was scrapped"},
        {Scrapped, "pass", pass, {}, "was scrapped"},
        {Scrapped, "fail", fail, {}, "was scrapped"},
        {Scrapped, "release", dispose(DispositionKind::Release), {}, "was scrapped"},
        {Scrapped, "rework", dispose(DispositionKind::Rework), {}, "was scrapped"},
        {Scrapped, "scrap", dispose(DispositionKind::Scrap), {}, "was scrapped"},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh lot, so no case sees another's changes.
        const Lot before = InState(c.from);
        const Outcome<Lot> after = c.apply(before);
        const std::string what = std::string(LotStateWord(c.from)) + " + " + c.event;
        if (c.to) {
            ASSERT_TRUE(after.ok()) << what << ": " << after.why();
            EXPECT_EQ(after.value().state(), *c.to) << what;
            // A hold reason is present exactly when the result is OnHold. Release and rework
            // therefore clear it.
            EXPECT_EQ(after.value().holdReason().empty(), *c.to != OnHold) << what;
        } else {
            ASSERT_FALSE(after.ok()) << what;
            EXPECT_NE(after.why().find(c.refusal), std::string::npos)
                << what << ": \"" << after.why() << "\"";
        }
        // Events return a new lot. The lot they are given must keep its state, even when the event
        // is accepted.
        EXPECT_EQ(before.state(), c.from) << what << " changed the lot it was given";
    }
}

TEST(LotTransitions, HeldLotSaysWhyItIsHeld) {
    const Lot held = InState(LotState::OnHold);
    EXPECT_EQ(held.holdReason(), kFail.why);
    // A cure of any serial, even one never seen such as S9, is refused with the hold reason in its
    // text.
    EXPECT_NE(held.WhyNoCure("S9").find(kFail.why), std::string::npos);
}

// Every case is refused on the same held lot. Only the last check shows that Quality among other
// roles is enough.
TEST(LotDisposition, OnlyQualityWithAReasonAndItsOwnSerials) {
    struct Case {
        const char* what;
        Disposition disposition;
        Roles roles;
        const char* refusal;
    };
    Disposition blankReason = Signed(DispositionKind::Release);
    // A reason of whitespace only counts as blank.
    blankReason.reason = " \t";
    Disposition noSigner = Signed(DispositionKind::Release);
    noSigner.signerAccount = "";
    Disposition noName = Signed(DispositionKind::Scrap);
    // A name of one space counts as no name.
    noName.signerName = " ";
    const std::vector<Case> cases = {
        {"operator", Signed(DispositionKind::Release), {Role::Operator}, "quality role"},
        {"process engineer",
         Signed(DispositionKind::Rework),
         {Role::ProcessEngineer},
         "quality role"},
        {"administrator", Signed(DispositionKind::Scrap), {Role::Administrator}, "quality role"},
        {"nobody", Signed(DispositionKind::Release), {}, "quality role"},
        {"blank reason", blankReason, kQuality, "needs a reason"},
        {"no signer account", noSigner, kQuality, "account and full name"},
        {"no signer name", noName, kQuality, "account and full name"},
        {"release naming serials", Signed(DispositionKind::Release, {"S1"}), kQuality,
         "Only a rework names serials"},
        {"scrap naming serials", Signed(DispositionKind::Scrap, {"S1"}), kQuality,
         "Only a rework names serials"},
        {"rework naming a serial never cured", Signed(DispositionKind::Rework, {"S7"}), kQuality,
         "never cured in lot L-100"},
    };
    // Dispose leaves the held lot unchanged, as the transition test checks, so one lot serves
    // every case.
    const Lot held = InState(LotState::OnHold);
    for (const Case& c : cases) {
        const Outcome<Lot> after = held.Dispose(c.disposition, c.roles);
        ASSERT_FALSE(after.ok()) << c.what;
        EXPECT_NE(after.why().find(c.refusal), std::string::npos)
            << c.what << ": \"" << after.why() << "\"";
    }
    const Outcome<Lot> byQualityAndMore =
        held.Dispose(Signed(DispositionKind::Release), {Role::Operator, Role::Quality});
    EXPECT_TRUE(byQualityAndMore.ok()) << byQualityAndMore.why();
}

TEST(LotSerials, CuredOnceUnlessASignedReworkNamesThem) {
    const Lot held = InState(LotState::OnHold);  // S1 passed, S2 failed
    // A failed serial counts as cured, just like a passed one.
    EXPECT_NE(held.curedSerials().count("S2"), 0U);

    // Released: the lot goes on, the failed part stays cured.
    const Lot released = Must(held.Dispose(Signed(DispositionKind::Release), kQuality));
    // Release lets the lot go on, but S2 keeps its cure and is not opened for another.
    EXPECT_NE(released.WhyNoCure("S2").find("cured again only when a signed rework names it"),
              std::string::npos);
    EXPECT_NE(released.WhyNoCure("S1"), "");
    EXPECT_EQ(released.WhyNoCure("S3"), "");
    // Without a serial, no serial rule applies. A blank serial, by contrast, is refused.
    EXPECT_EQ(released.WhyNoCure(std::nullopt), "");
    EXPECT_NE(released.WhyNoCure(" "), "");

    // Rework: the failed part and the ones it names may be cured once more.
    const Lot reworked = Must(held.Dispose(Signed(DispositionKind::Rework, {"S1"}), kQuality));
    // The rework record lists the named serials followed by the failed one: S1 named, then S2
    // added.
    EXPECT_EQ(reworked.dispositions().back().serials, (std::vector<std::string>{"S1", "S2"}));
    EXPECT_EQ(reworked.WhyNoCure("S2"), "");
    EXPECT_EQ(reworked.WhyNoCure("S1"), "");
    const Lot recured = Must(reworked.RecordCure("S2", kPass));
    // Each serial in a rework gets exactly one more cure. After S2 is cured again it is closed.
    EXPECT_NE(recured.WhyNoCure("S2"), "") << "one rework allows one more cure";
    // S1 is still open because it has not yet used its extra cure.
    EXPECT_EQ(recured.WhyNoCure("S1"), "");

    // Failing again needs a fresh rework for the part.
    const Lot heldAgain = Must(recured.RecordCure("S1", kFail));
    // This rework names nothing, yet records S1, because the serial whose failure held the lot is
    // always added.
    const Lot reworkedAgain = Must(heldAgain.Dispose(Signed(DispositionKind::Rework), kQuality));
    EXPECT_EQ(reworkedAgain.dispositions().back().serials, std::vector<std::string>{"S1"});
    EXPECT_EQ(reworkedAgain.WhyNoCure("S1"), "");
    // S2 used up the earlier rework, and this rework does not include it.
    EXPECT_NE(reworkedAgain.WhyNoCure("S2"), "");
    // The release went to a separate copy of the held lot, so this history has only the two
    // reworks.
    EXPECT_EQ(reworkedAgain.dispositions().size(), 2U);
}

// Scrap clears the serials a rework had opened. S1, opened but not yet re-cured, can no longer be
// cured.
TEST(LotDisposition, ScrapEndsTheRework) {
    const Lot reworked =
        Must(InState(LotState::OnHold).Dispose(Signed(DispositionKind::Rework, {"S1"}), kQuality));
    const Lot heldAgain = Must(reworked.RecordCure("S3", kFail));
    const Lot scrapped = Must(heldAgain.Dispose(Signed(DispositionKind::Scrap), kQuality));
    EXPECT_TRUE(scrapped.reworkSerials().empty());
    EXPECT_NE(scrapped.WhyNoCure("S1"), "");
    // A scrap disposition maps to the Scrapped signature meaning.
    EXPECT_EQ(MeaningOf(scrapped.dispositions().back().kind), Meaning::Scrapped);
}

TEST(LotOpen, NeedsANumber) {
    // A blank lot number is refused. Any number that is accepted opens an active lot.
    EXPECT_FALSE(Lot::Open(" ").ok());
    EXPECT_EQ(Lot::Open("L-1").value().state(), LotState::Active);
}

}  // namespace
}  // namespace haldra::production
