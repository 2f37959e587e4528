// The real main window, offscreen, connected over a real pseudo-terminal to
// a simulated unit that appears as COM5 in a throw-away device-map folder.
// Message boxes are answered and recorded; the clock moves only when told.
// Steps that can fail return an AssertionResult for the test to ASSERT on;
// a control that does not exist throws, which ends the test.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QLineEdit>
#include <QPalette>
#include <QTest>
#include <memory>
#include <stdexcept>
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
    // The window before its start-up steps run.
    virtual void PrepareWindow(app::MainWindow& /*mainWindow*/) {}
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
        PrepareWindow(*window);
        window->Initialize();
        window->ShowAndActivate();
    }

    void TearDown() override {
        window.reset();
        unit->Stop();
    }

    // A click as the operator makes it; then one turn of the window's loop,
    // which runs whatever the click queued.
    void Click(int control) { Control<QAbstractButton>(control).click(); }
    void ClickAndRun(int control) {
        Click(control);
        Idle();
    }
    void Menu(int item) {
        QAction* action = window->MenuItem(item);
        if (action == nullptr) {
            throw std::invalid_argument("no such menu item: " + std::to_string(item));
        }
        action->trigger();
    }
    void Idle() { window->PumpMessages(); }
    // One poll tick and the poll it queues.
    void Poll() {
        window->FireTimer(panel::kPollTimer);
        Idle();
    }

    [[nodiscard]] ::testing::AssertionResult ConnectToUnit(int comNumber = kSimulatorPort) {
        window->ComboSetCurSel(id::PortList, PortIndex(comNumber));
        ClickAndRun(id::Connect);
        if (!window->state().connected) {
            return ::testing::AssertionFailure() << "not connected; boxes: " << Boxes();
        }
        return ::testing::AssertionSuccess();
    }
    // Connected, the lamp on and warm, the shutter buttons settled.
    [[nodiscard]] ::testing::AssertionResult ConnectWithLampReady() {
        if (auto connected = ConnectToUnit(); !connected) {
            return connected;
        }
        ClickAndRun(id::LampOn);
        Poll();
        if (!Enabled(id::OpenShutter)) {
            return ::testing::AssertionFailure() << "lamp not ready; boxes: " << Boxes();
        }
        Heard();
        return ::testing::AssertionSuccess();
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
        auto& edit = Control<QLineEdit>(field);
        edit.setFocus();
        edit.selectAll();
        QTest::keyClicks(&edit, QString::fromStdString(text));
    }
    void PressEnter(int field) {
        QTest::keyClick(window->Item(field), Qt::Key_Return);
        Idle();
    }

    template <class Widget>
    Widget& Control(int control) const {
        auto* widget = qobject_cast<Widget*>(window->Item(control));
        if (widget == nullptr) {
            throw std::invalid_argument("no such control: " + std::to_string(control));
        }
        return *widget;
    }
    std::string Text(int control) const { return window->GetItemText(control); }
    bool Enabled(int control) const { return window->IsItemEnabled(control); }
    std::string Led(int control) const { return Control<ui::Led>(control).StateText(); }
    std::string Description(int control) const {
        return window->Item(control)->accessibleDescription().toStdString();
    }
    QColor FieldBackground(int field) const {
        return window->Item(field)->palette().color(QPalette::Base);
    }
    std::string Boxes() const { return boxes.summary(); }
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
