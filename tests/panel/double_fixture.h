// The main window against a double of the unit on the manual clock: no
// pseudo-terminal and no waiting in real time. What the window asks of the
// unit is checked as the typed calls it makes; the pseudo-terminal tests
// beside these check the same paths end to end.
#pragma once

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
    std::string Led(int control) const {
        return qobject_cast<ui::Led*>(window->Item(control))->StateText();
    }
    std::string Text(int control) const { return window->GetItemText(control); }
    // The calls made since the last look.
    Calls Made() {
        Calls made(unit->calls.begin() + static_cast<long>(seen_), unit->calls.end());
        seen_ = unit->calls.size();
        return made;
    }

    void Connect() {
        const auto& ports = window->state().ports;
        for (int i = 0; i < ports.portCount; ++i) {
            if (ports.portTable[static_cast<std::size_t>(i)] == kPort) {
                window->ComboSetCurSel(id::PortList, i);
            }
        }
        ClickAndRun(id::Connect);
        ASSERT_TRUE(window->state().connected) << boxes.summary();
    }
    void ConnectWithLampReady() {
        ASSERT_NO_FATAL_FAILURE(Connect());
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

}  // namespace haldra::testing
