// The main window's logic against a double of the unit on the manual
// clock: no pseudo-terminal and no waiting in real time. What the window
// asks of the unit is checked as the typed calls it makes; the
// pseudo-terminal tests beside this one check the same paths end to end.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <memory>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "platform/ui/led.h"
#include "platform/ui/message_box.h"
#include "tests/journal/recording_sink.h"
#include "tests/support/temp_config_home.h"
#include "tests/support/unit_double.h"

namespace haldra::testing {
namespace {

namespace id = panel::id;
using journal::Kind;
using journal::Outcome;
using Calls = std::vector<std::string>;

class UnitDoubleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto owned = std::make_unique<UnitDouble>(clock);
        unit = owned.get();
        unit->calibrated = false;  // driven by the iris level
        unit->exposureTenths = 50;
        settings = std::make_unique<ui::Settings>("haldra-control-panel");
        window = std::make_unique<app::MainWindow>(*settings, clock, std::move(owned));
        window->journal().SetSink(&sink);
        window->AddSimulatorPort(kPort, "the unit's double");
        window->Initialize();
        window->ShowAndActivate();
    }
    void TearDown() override { window.reset(); }

    void ClickAndRun(int control) {
        qobject_cast<QAbstractButton*>(window->Item(control))->click();
        window->PumpMessages();
    }
    void Poll() {
        window->FireTimer(panel::kPollTimer);
        window->PumpMessages();
    }
    bool Enabled(int control) const { return window->IsItemEnabled(control); }
    // The calls made since the last look.
    Calls Made() {
        Calls made(unit->calls.begin() + static_cast<long>(seen_), unit->calls.end());
        seen_ = unit->calls.size();
        return made;
    }

    void ConnectWithLampReady() {
        const auto& ports = window->state().ports;
        for (int i = 0; i < ports.portCount; ++i) {
            if (ports.portTable[static_cast<std::size_t>(i)] == kPort) {
                window->ComboSetCurSel(id::PortList, i);
            }
        }
        ClickAndRun(id::Connect);
        ASSERT_TRUE(window->state().connected) << boxes.summary();
        ClickAndRun(id::LampOn);
        Poll();
        ASSERT_TRUE(Enabled(id::OpenShutter)) << boxes.summary();
        Made();
    }

    static constexpr int kPort = 7;
    TempConfigHome home;
    ManualClock clock;
    ui::ScopedMessageBoxRecorder boxes;
    RecordingSink sink;
    UnitDouble* unit = nullptr;  // the window's session keeps it
    std::unique_ptr<ui::Settings> settings;
    std::unique_ptr<app::MainWindow> window;

  private:
    std::size_t seen_ = 0;
};

TEST_F(UnitDoubleTest, ATimedExposureIsMeasuredByThePollsOnTheClock) {
    ConnectWithLampReady();
    ClickAndRun(id::OpenShutter);
    EXPECT_EQ(Made(), Calls{"Run"});
    Poll();
    clock.Advance(4900);
    Poll();  // still open, 0.1 s before its end
    clock.Advance(100);
    window->FireTimer(panel::kCountdownTimer);
    Poll();
    EXPECT_FALSE(unit->shutterOpen);

    const auto rows = sink.RowsOf(Kind::Timed);
    ASSERT_EQ(rows.size(), 1u) << boxes.summary();
    EXPECT_EQ(rows[0].outcome, Outcome::Completed) << rows[0].detail;
    EXPECT_EQ(rows[0].measuredMs, 5000);
    EXPECT_EQ(rows[0].setTenths, 50);
    EXPECT_TRUE(Enabled(id::OpenShutter));
    EXPECT_TRUE(boxes.texts().empty()) << boxes.summary();
}

// Whatever the unit says to "open", only an accepted opening is an
// exposure: no row, no countdown; the operator is told and may try again.
TEST_F(UnitDoubleTest, AnOpeningTheUnitRefusesStartsNoExposure) {
    ConnectWithLampReady();
    for (const auto refusal : {unit::Refusal::Exposing, unit::Refusal::Error,
                               unit::Refusal::NeedsCalibration, unit::Refusal::Unexpected}) {
        SCOPED_TRACE(std::string(unit::RefusalName(refusal)));
        unit->refuseNext["Run"] = refusal;
        ClickAndRun(id::OpenShutter);
        EXPECT_EQ(Made(), Calls{"Run"});
        EXPECT_FALSE(window->state().timedExposureActive);
        EXPECT_FALSE(Enabled(id::CloseShutter));
        Poll();
        EXPECT_TRUE(sink.RowsOf(Kind::Timed).empty());
        EXPECT_TRUE(Enabled(id::OpenShutter));
        ASSERT_EQ(boxes.texts().size(), 1u);
        EXPECT_NE(boxes.texts()[0].find("did not open the shutter"), std::string::npos);
        boxes.Clear();
        Made();
    }
}

TEST_F(UnitDoubleTest, AUnitThatFallsSilentMidExposureEndsItAsTheLinkLost) {
    ConnectWithLampReady();
    window->CheckItem(id::ExposureTimer, false);
    ClickAndRun(id::OpenShutter);
    Poll();
    clock.Advance(1200);
    unit->silent = true;
    Poll();

    const auto rows = sink.RowsOf(Kind::Shutter);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].outcome, Outcome::LinkLost);
    EXPECT_FALSE(window->state().connected);
    EXPECT_TRUE(Enabled(id::Connect));
    EXPECT_FALSE(Enabled(id::CloseShutter));
}

// A close the unit does not take leaves the shutter open: Close must stay
// there to be pressed again, and nothing may say the exposure ended.
TEST_F(UnitDoubleTest, ACloseTheUnitRefusesLeavesCloseToPressAgain) {
    ConnectWithLampReady();
    window->CheckItem(id::ExposureTimer, false);
    ClickAndRun(id::OpenShutter);
    Poll();
    for (const auto refusal :
         {unit::Refusal::Exposing, unit::Refusal::Error, unit::Refusal::Unexpected}) {
        SCOPED_TRACE(std::string(unit::RefusalName(refusal)));
        unit->refuseNext["Close"] = refusal;
        ClickAndRun(id::CloseShutter);
        Poll();
        EXPECT_TRUE(unit->shutterOpen);
        EXPECT_TRUE(Enabled(id::CloseShutter));
        ASSERT_EQ(boxes.texts().size(), 1u);
        EXPECT_NE(boxes.texts()[0].find("may still be open"), std::string::npos);
        boxes.Clear();
        EXPECT_FALSE(Enabled(id::OpenShutter));
        EXPECT_EQ(sink.RowsOf(Kind::Shutter).at(0).outcome, Outcome::InProgress);
    }
    ClickAndRun(id::CloseShutter);
    Poll();
    EXPECT_FALSE(unit->shutterOpen);
    EXPECT_EQ(sink.RowsOf(Kind::Shutter).at(0).outcome, Outcome::Completed);
}

// The lamps show every word the session reads, also one another client of
// the session asked for (a remote front end, say): the window need not
// poll itself to show what the unit did.
TEST_F(UnitDoubleTest, TheLampsShowAWordAnotherClientOfTheSessionRead) {
    ConnectWithLampReady();
    const auto led = [this](int control) {
        return qobject_cast<ui::Led*>(window->Item(control))->StateText();
    };
    EXPECT_EQ(led(id::ShutterOpenLed), "grey");
    unit->shutterOpen = true;  // opened at the unit
    unit->alarm = true;
    ASSERT_TRUE(window->session().PollStatus());
    EXPECT_EQ(led(id::ShutterOpenLed), "green, lit");
    EXPECT_EQ(led(id::ShutterCloseLed), "grey");
    EXPECT_EQ(led(id::AlarmOnLed), "red, lit");
}

}  // namespace
}  // namespace haldra::testing
