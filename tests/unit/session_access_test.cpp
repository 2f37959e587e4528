// The session as the last word on who may change the unit: at a station
// every call that changes it asks the table of roles before anything goes
// on the wire, whichever window or remote client makes it. The double of
// the unit notes what reached it.
#include <gtest/gtest.h>

#include <QObject>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "journal/recorder.h"
#include "tests/journal/recording_sink.h"
#include "tests/support/unit_double.h"
#include "unit/unit_session.h"

namespace haldra::unit {
namespace {

using access::Action;
using access::Role;
using access::RoleSet;

// Name and maker of one changing call; the name finds a call in the tables below and labels each
// failure.
struct Call {
    const char* name;  // as the double notes it
    std::function<Ack(UnitSession&)> make;
};

// Every call that changes the unit.
const std::vector<Call>& ChangingCalls() {
    // Built once and kept. Tests find calls here by name and also by position: SetExposureTime at
    // index 5, and the four settings at indexes 5 to 8. Reordering this list breaks them.
    static const std::vector<Call> calls = {
        {"Connect", [](UnitSession& s) { return s.Connect(); }},
        {"LampOn", [](UnitSession& s) { return s.LampOn(); }},
        {"LampOff", [](UnitSession& s) { return s.LampOff(); }},
        {"Open", [](UnitSession& s) { return s.Open(); }},
        {"Run", [](UnitSession& s) { return s.Run(); }},
        {"SetExposureTime", [](UnitSession& s) { return s.SetExposureTime(50); }},
        {"SetIrisLevel", [](UnitSession& s) { return s.SetIrisLevel(40); }},
        {"SetPowerSetpoint", [](UnitSession& s) { return s.SetPowerSetpoint(1.0); }},
        {"SetIrradianceSetpoint", [](UnitSession& s) { return s.SetIrradianceSetpoint(2.0); }},
        {"ClearAlarm", [](UnitSession& s) { return s.ClearAlarm(); }},
        {"ClearCalibration", [](UnitSession& s) { return s.ClearCalibration(); }},
        {"Unlock", [](UnitSession& s) { return s.Unlock(1234); }},
        {"AnnounceProfile", [](UnitSession& s) { return s.AnnounceProfile(3); }},
        {"StoreStep", [](UnitSession& s) { return s.StoreStep(link::StepRecord{}); }},
        {"ClearProfile", [](UnitSession& s) { return s.ClearProfile(); }},
        {"SetLampCompatibility", [](UnitSession& s) { return s.SetLampCompatibility(200); }},
        {"SetPlcMode", [](UnitSession& s) { return s.SetPlcMode(0); }},
    };
    return calls;
}

class SessionAccessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The raw pointer is kept before ownership passes to the session, so the test can read
        // what reached the double; it stays valid while the session holds it.
        auto owned = std::make_unique<testing::UnitDouble>(ProgramClock());
        unit = owned.get();
        session = std::make_unique<UnitSession>(
            std::make_unique<journal::Recorder>(ProgramClock(), journal::Station{}),
            std::move(owned));
        // Counts each accessChanged signal, so a test can check how often a change of who is
        // signed in was told.
        QObject::connect(session.get(), &UnitSession::accessChanged, [this] { ++accessTold; });
        // Every test starts with the device open and access checks off, until it calls
        // CheckAccess(true).
        ASSERT_TRUE(session->OpenDevice("the unit's double"));
    }

    // Makes the call; whether it reached the unit.
    bool Sent(const Call& call) {
        // Whether a call reached the unit is judged by the double's list growing, not by the Ack.
        const std::size_t before = unit->calls.size();
        const Ack ack = call.make(*session);
        const bool sent = unit->calls.size() > before;
        // A call held back must say so: refused as NotSent with an empty reply, so nobody takes it
        // for the unit's answer.
        if (!sent) {
            EXPECT_TRUE(ack.RefusedWith(Refusal::NotSent)) << call.name;
            EXPECT_TRUE(ack.reply().empty()) << call.name;
        }
        return sent;
    }

    testing::UnitDouble* unit = nullptr;
    std::unique_ptr<UnitSession> session;
    int accessTold = 0;
};

// With checks off by default, every changing call reaches the double, and WhyNot gives an empty
// text for an action.
TEST_F(SessionAccessTest, OnAPersonalPcEveryCallIsSentWithNobodySignedIn) {
    EXPECT_FALSE(session->checksAccess());
    for (const Call& call : ChangingCalls()) {
        EXPECT_TRUE(Sent(call)) << call.name;
    }
    EXPECT_EQ(session->WhyNot(Action::SetIris), "");
}

TEST_F(SessionAccessTest, AtAStationWithNobodySignedInNothingThatChangesTheUnitIsSent) {
    // With checks on and nobody signed in, every one of the changing calls is held back.
    session->CheckAccess(true);
    for (const Call& call : ChangingCalls()) {
        EXPECT_FALSE(Sent(call)) << call.name;
    }
    EXPECT_EQ(session->AccessRefusal(),
              "Nobody is signed in: sign in to change the administrator settings.");
    // Reading, the poll and stopping light still reach the unit.
    unit->calls.clear();
    // These calls pass with checks on and nobody signed in. The cleared list shows all four
    // arrived in order under the names the double notes.
    EXPECT_TRUE(session->PollStatus());
    EXPECT_TRUE(session->IrisLevel());
    EXPECT_TRUE(session->Close());
    EXPECT_TRUE(session->Disconnect());
    EXPECT_EQ(unit->calls,
              (std::vector<std::string>{"Status", "IrisLevel", "Close", "Disconnect"}));
}

// The cases sample the role table. Each SignIn replaces whoever was signed in, so every case runs
// with its own roles only.
TEST_F(SessionAccessTest, EachRoleReachesTheUnitWithTheCallsItsTableRowsAllowAndNoOthers) {
    session->CheckAccess(true);
    const RoleSet kOperator{Role::Operator};
    const RoleSet kEngineer{Role::ProcessEngineer};
    const RoleSet kQuality{Role::Quality};
    const RoleSet kAdministrator{Role::Administrator};
    struct Case {
        RoleSet roles;
        const char* call;
        bool sent;
    };
    const Case cases[] = {
        {kOperator, "Connect", true},
        {kOperator, "LampOn", true},
        {kOperator, "LampOff", true},
        {kOperator, "Open", true},
        {kOperator, "Run", true},
        {kOperator, "ClearAlarm", true},
        {kOperator, "SetExposureTime", false},
        {kOperator, "SetIrisLevel", false},
        {kOperator, "SetIrradianceSetpoint", false},
        {kOperator, "ClearCalibration", false},
        // A run start clears the profile stored in the unit first.
        {kOperator, "Unlock", true},
        {kOperator, "ClearProfile", true},
        {kOperator, "AnnounceProfile", false},
        {kOperator, "StoreStep", false},
        {kOperator, "SetPlcMode", false},
        {kEngineer, "SetExposureTime", true},
        {kEngineer, "SetPowerSetpoint", true},
        {kEngineer, "AnnounceProfile", true},
        {kEngineer, "StoreStep", true},
        {kEngineer, "SetLampCompatibility", false},
        {kQuality, "Connect", true},
        {kQuality, "LampOn", false},
        {kQuality, "Open", false},
        {kQuality, "Run", false},
        {kQuality, "Unlock", false},
        {kQuality, "ClearProfile", false},
        {kAdministrator, "SetLampCompatibility", true},
        {kAdministrator, "SetPlcMode", true},
        {kAdministrator, "Run", true},
        {RoleSet{}, "Connect", false},
    };
    // The ASSERT catches a call name in the cases that matches no changing call.
    for (const Case& c : cases) {
        session->SignIn("alice", c.roles);
        const auto call =
            std::find_if(ChangingCalls().begin(), ChangingCalls().end(),
                         [&](const Call& each) { return each.name == std::string(c.call); });
        ASSERT_NE(call, ChangingCalls().end()) << c.call;
        EXPECT_EQ(Sent(*call), c.sent) << c.roles.Words() << ": " << c.call;
    }
    session->SignIn("alice", kOperator);
    // An operator is refused the exposure time. The session's last refusal and its WhyNot must
    // give the role table's own text for it, and an allowed action gives an empty text.
    EXPECT_FALSE(Sent(ChangingCalls()[5]));
    EXPECT_EQ(session->AccessRefusal(), access::WhyNot(kOperator, Action::SetExposureTime));
    EXPECT_EQ(session->WhyNot(Action::SetExposureTime),
              access::WhyNot(kOperator, Action::SetExposureTime));
    EXPECT_EQ(session->WhyNot(Action::LampOn), "");
}

TEST_F(SessionAccessTest, SigningInAndOutIsToldAndSigningOutLeavesARunningExposureToBeStopped) {
    session->CheckAccess(true);
    // Reset after CheckAccess so only what follows is counted: one sign-in and one sign-out, since
    // the second SignOut finds nobody.
    accessTold = 0;
    session->SignIn("alice", {Role::Operator});
    ASSERT_TRUE(session->signedIn());
    EXPECT_EQ(session->signedIn()->user, "alice");
    EXPECT_TRUE(session->StartExposure(true, {}));
    session->SignOut();
    session->SignOut();  // nobody to sign out: nothing to tell
    EXPECT_EQ(accessTold, 2);
    EXPECT_FALSE(session->signedIn());
    // Signing out leaves the shutter open. A new start is refused with nobody signed in, yet
    // CloseShutter still goes through so the light can be stopped.
    EXPECT_TRUE(unit->shutterOpen);
    EXPECT_FALSE(session->StartExposure(true, {}));
    EXPECT_TRUE(session->CloseShutter());
    EXPECT_FALSE(unit->shutterOpen);
}

// A profile's steps set the exposure time and intensity: while a run is
// under way they are sent for whoever may run the profile, and only then.
TEST_F(SessionAccessTest, AProfileRunSetsItsStepsForWhoeverMayRunIt) {
    session->CheckAccess(true);
    // Copies the exposure time and the three intensity settings; the two asserts catch a reorder
    // of the changing calls.
    const std::vector<Call> settings(ChangingCalls().begin() + 5, ChangingCalls().begin() + 9);
    ASSERT_EQ(std::string(settings.front().name), "SetExposureTime");
    ASSERT_EQ(std::string(settings.back().name), "SetIrradianceSetpoint");
    struct Case {
        const char* who;
        RoleSet roles;
        bool running;
        bool sent;
    };
    const Case cases[] = {
        {"operator, no run", RoleSet{Role::Operator}, false, false},
        {"operator, in a run", RoleSet{Role::Operator}, true, true},
        {"quality, in a run", RoleSet{Role::Quality}, true, false},
        {"engineer, no run", RoleSet{Role::ProcessEngineer}, false, true},
    };
    // Each case signs in, sets whether a profile runs, tries all four settings, and ends the run
    // so the next case starts outside one. An operator is sent them only in a run, quality not
    // even then, and an engineer even without one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.who);
        session->SignIn("someone", c.roles);
        session->ProfileRunning(c.running);
        for (const Call& call : settings) {
            EXPECT_EQ(Sent(call), c.sent) << call.name;
        }
        session->ProfileRunning(false);
    }
    // The run over, an operator's settings are refused again.
    session->SignIn("someone", RoleSet{Role::Operator});
    EXPECT_FALSE(Sent(settings.front()));
}

// Who did what: every row after a sign-in carries the operator beside the
// account the program runs as; signing in, out, being refused and being
// locked out are rows of their own; an exposure keeps who started it.
TEST(SessionSignInRecord, RowsCarryTheOperatorAndEachChangeOfWhoIsARowOfItsOwn) {
    // Keeps each row the recorder writes, in order, for the comparison at the end.
    testing::RecordingSink sink;
    auto recorder = std::make_unique<journal::Recorder>(
        ProgramClock(), journal::Station{"line-3", "panel", 0, "", ""});
    recorder->SetSink(&sink);
    auto owned = std::make_unique<testing::UnitDouble>(ProgramClock());
    testing::UnitDouble& unit = *owned;
    UnitSession session(std::move(recorder), std::move(owned));
    ASSERT_TRUE(session.OpenDevice("the unit's double"));
    session.CheckAccess(true);
    // Written before anyone signs in, so its operator is empty.
    session.record().Connected("COM1", "", "");

    // A refused sign-in is a row of its own and leaves nobody signed in, so its operator is empty
    // too.
    session.SignInRefused("mallory", "The user name or the password is wrong.");
    session.SignIn("alice", RoleSet{Role::Operator});
    ASSERT_TRUE(session.StartExposure(true, {50, IntensityMode::None, {}}));
    // The double reports the shutter open on this poll. The expected rows show the timed exposure
    // under the operator who started it, before the next sign-in.
    unit.shutterOpen = true;
    ASSERT_TRUE(session.PollStatus());
    // Bob takes over while Alice's exposure runs; then the idle lock.
    session.SignIn("bob", RoleSet{Role::Operator, Role::Quality});
    unit.shutterOpen = false;
    ASSERT_TRUE(session.PollStatus());
    // SignOut with true writes an idle-lock row carrying the reason, not a plain sign-out row.
    session.SignOut(true, "locked after 10 minutes without input");
    // Comes after the lock, so the disconnect row has no operator.
    session.record().Disconnected(false);

    std::vector<std::string> seen;
    for (const journal::Entry& row : sink.Rows()) {
        // Every row keeps the station's user given to the recorder, while the operator name
        // follows who is signed in.
        EXPECT_EQ(row.station.user, "panel");
        seen.push_back(std::string(journal::KindName(row.kind)) + " [" + row.station.operatorName +
                       "] " + row.detail);
    }
    const std::vector<std::string> expected{
        "connect [] ",
        "sign-in refused [] user mallory: The user name or the password is wrong.",
        "sign in [alice] roles: operator",
        "timed exposure [alice] ",
        "sign out [alice] signed out by bob signing in",
        "sign in [bob] roles: operator and quality",
        "idle lock [bob] locked after 10 minutes without input",
        "disconnect [] ",
    };
    EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace haldra::unit
