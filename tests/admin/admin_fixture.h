// The Administrator window, offscreen, on its own over a real
// pseudo-terminal to a simulated unit, with message boxes answered and
// recorded. The administrator password is set to kPassword beforehand.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLineEdit>
#include <QPalette>
#include <QTest>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "admin/administrator_window.h"
#include "link/exchange.h"
#include "link/serial_port.h"
#include "platform/secrets/password_store.h"
#include "platform/ui/message_box.h"
#include "sim/simulator.h"
#include "tests/support/require_step.h"
#include "tests/support/temp_config_home.h"

namespace haldra::testing {

namespace id = admin::id;
using Commands = std::vector<std::string>;

inline constexpr char kPassword[] = "2468";

class AdministratorTest : public ::testing::Test {
  protected:
    void TearDown() override { ui::Settings::SetStationFilePathForTesting(stationBefore_); }
    // Makes text the station's file and reads the settings again over it;
    // the returned path is the one in force until the test ends.
    std::string UseStationFile(const std::string& text) {
        const std::string path = (home.root() / "station.conf").string();
        std::ofstream(path) << text;
        ui::Settings::SetStationFilePathForTesting(path);
        settings = std::make_unique<ui::Settings>("haldra-control-panel");
        return path;
    }
    void SetUp() override {
        settings = std::make_unique<ui::Settings>("haldra-control-panel");
        ASSERT_EQ(
            secrets::PasswordStore(*settings).Change(secrets::Password::Administrator, kPassword),
            std::nullopt);
    }

    // Starts the unit and opens the port to it.
    void StartUnit(const sim::SimulatorConfig& config = {}) {
        unit = std::make_unique<sim::Simulator>(config);
        std::string error;
        RequireStep(unit->Start(error), "simulator not started: " + error);
        RequireStep(link::RunOpenSequence(port, unit->slavePath()),
                    "port not opened: " + port.lastErrorText());
    }
    // Starts the unit on first use; a new window each time.
    // openedBy: at a station, who signed in with the role that opens it.
    void Open(const sim::SimulatorConfig& config = {}, const std::string& openedBy = {}) {
        if (!unit) {
            StartUnit(config);
        }
        window = std::make_unique<admin::AdministratorWindow>(typedUnit, *settings);
        window->OpenForRole(openedBy);
        window->Initialize();
        window->ShowAndActivate();
    }
    static sim::SimulatorConfig UnitWith(void (*change)(sim::UnitSettings&)) {
        sim::SimulatorConfig config;
        change(config.unit);
        return config;
    }

    void Click(int control) {
        auto* button = qobject_cast<QAbstractButton*>(window->Item(control));
        RequireStep(button != nullptr, "no button " + std::to_string(control));
        button->click();
    }
    void Type(int field, const std::string& text) {
        auto* edit = qobject_cast<QLineEdit*>(window->Item(field));
        RequireStep(edit != nullptr, "no field " + std::to_string(field));
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, QString::fromStdString(text));
    }
    void Unlock() {
        Type(id::Password, kPassword);
        Click(id::CheckPassword);
        RequireStep(!Enabled(id::CheckPassword), "not unlocked; boxes: " + Boxes());
    }

    bool Enabled(int control) const { return window->IsItemEnabled(control); }
    bool Checked(int control) const { return window->IsItemChecked(control); }
    std::string Text(int control) const { return window->GetItemText(control); }
    QColor FieldBackground(int field) const {
        return window->Item(field)->palette().color(QPalette::Base);
    }
    QColor FieldText(int field) const {
        return window->Item(field)->palette().color(QPalette::Text);
    }
    std::string Boxes() const { return boxes.summary(); }
    // Commands the unit heard since the last call.
    Commands Heard() {
        const auto recent = unit->ReceivedCommands();
        const std::size_t total = unit->FrameCount();
        const std::size_t fresh = std::min(total - heardSoFar_, recent.size());
        heardSoFar_ = total;
        return {recent.end() - static_cast<long>(fresh), recent.end()};
    }

    TempConfigHome home;
    ui::ScopedMessageBoxRecorder boxes;
    std::unique_ptr<sim::Simulator> unit;
    link::SerialPort port;
    link::CommandExchange exchange{port};
    unit::LinkUnit typedUnit{exchange};
    std::unique_ptr<ui::Settings> settings;
    std::unique_ptr<admin::AdministratorWindow> window;

  private:
    std::size_t heardSoFar_ = 0;
    std::string stationBefore_ = ui::Settings::StationFilePath();
};

}  // namespace haldra::testing
