// The real main window, offscreen, connected over a real pseudo-terminal to
// a simulated unit that appears as COM5 in a throw-away device-map folder.
// Message boxes are answered and recorded; the clock moves only when told.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLineEdit>
#include <QPalette>
#include <QTest>
#include <memory>
#include <string>

#include "app/main_window.h"
#include "platform/ui/led.h"
#include "platform/ui/message_box.h"
#include "sim/simulator.h"
#include "tests/support/temp_config_home.h"

namespace haldra::testing {

namespace id = panel::id;

inline constexpr int kSimulatorPort = 5;

class PanelTest : public ::testing::Test {
  protected:
    // Settings written before the window opens, as a previous run left them.
    virtual void PrepareSettings(ui::Settings& /*settings*/) {}
    virtual sim::SimulatorConfig SimulatorSetup() {
        sim::SimulatorConfig config;
        config.unit.warmupMs = 0;  // the lamp is ready as soon as it is on
        return config;
    }

    void SetUp() override {
        sim::SimulatorConfig config = SimulatorSetup();
        std::filesystem::create_directories(home.portsFolder());
        config.linkPath = (home.portsFolder() / ("com" + std::to_string(kSimulatorPort))).string();
        unit = std::make_unique<sim::Simulator>(config);
        std::string error;
        ASSERT_TRUE(unit->Start(error)) << error;
        settings = std::make_unique<ui::Settings>("haldra-control-panel");
        PrepareSettings(*settings);
        window = std::make_unique<app::MainWindow>(*settings, clock);
        window->Initialize();
        window->ShowAndActivate();
    }

    void TearDown() override {
        window.reset();
        unit->Stop();
    }

    // A click as the operator makes it; then one turn of the window's loop,
    // which runs whatever the click queued.
    void Click(int control) {
        auto* button = qobject_cast<QAbstractButton*>(window->Item(control));
        ASSERT_NE(button, nullptr) << control;
        button->click();
    }
    void ClickAndRun(int control) {
        Click(control);
        Idle();
    }
    void Menu(int item) { window->MenuItem(item)->trigger(); }
    void Idle() { window->PumpMessages(); }
    // One poll tick and the poll it queues.
    void Poll() {
        window->FireTimer(panel::kPollTimer);
        Idle();
    }

    void ConnectToUnit() {
        window->ComboSetCurSel(id::PortList, PortIndex(kSimulatorPort));
        ClickAndRun(id::Connect);
        ASSERT_TRUE(window->state().connected) << Boxes();
    }
    // Connected, the lamp on and warm, the shutter buttons settled.
    void ConnectWithLampReady() {
        ConnectToUnit();
        ClickAndRun(id::LampOn);
        Poll();
        ASSERT_TRUE(Enabled(id::OpenShutter)) << Boxes();
        Heard();
    }
    int PortIndex(int comNumber) const {
        const auto& ports = window->state().ports;
        for (int i = 0; i < ports.portCount; ++i) {
            if (ports.portTable[static_cast<std::size_t>(i)] == comNumber) {
                return i;
            }
        }
        return -1;
    }

    // Types into a field as the operator does: focus, select all, keys.
    void Type(int field, const std::string& text) {
        auto* edit = qobject_cast<QLineEdit*>(window->Item(field));
        ASSERT_NE(edit, nullptr);
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, QString::fromStdString(text));
    }
    void PressEnter(int field) {
        QTest::keyClick(window->Item(field), Qt::Key_Return);
        Idle();
    }

    std::string Text(int control) const { return window->GetItemText(control); }
    bool Enabled(int control) const { return window->IsItemEnabled(control); }
    std::string Led(int control) const {
        return qobject_cast<ui::Led*>(window->Item(control))->StateText();
    }
    QColor FieldBackground(int field) const {
        return window->Item(field)->palette().color(QPalette::Base);
    }
    std::string Boxes() const {
        std::string all;
        for (const auto& text : boxes.texts()) {
            all += "[" + text + "] ";
        }
        return all;
    }
    // Commands the unit heard since the last call.
    std::vector<std::string> Heard() {
        const auto recent = unit->ReceivedCommands();
        const std::size_t total = unit->FrameCount();
        const std::size_t fresh = std::min(total - heardSoFar_, recent.size());
        heardSoFar_ = total;
        return {recent.end() - static_cast<long>(fresh), recent.end()};
    }

    TempConfigHome home;
    ManualClock clock;
    ui::ScopedMessageBoxRecorder boxes;
    std::unique_ptr<sim::Simulator> unit;
    std::unique_ptr<ui::Settings> settings;
    std::unique_ptr<app::MainWindow> window;

  private:
    std::size_t heardSoFar_ = 0;
};

}  // namespace haldra::testing
