// The Rampline window over the real main window, offscreen, connected to a
// simulated unit over a real pseudo-terminal. The window is made and driven
// directly (not through its modal loop) so that a test can type, click and
// look between steps; runs use the machine's clock, since the simulated
// shutter moves in real time.
#pragma once

#include <QTimer>
#include <array>
#include <functional>
#include <memory>

#include "platform/ui/file_dialog.h"
#include "profiles/rampline_window.h"
#include "profiles/run_graph_widget.h"
#include "tests/panel/panel_fixture.h"
#include "tests/support/require_step.h"

namespace haldra::testing {

namespace rid = profiles::id;

// The table password of these tests; the real one lives in the password store.
inline constexpr long long kTestTablePassword = 4321;

class RamplineTest : public PanelTest {
  protected:
    void TearDown() override {
        rampline.reset();
        PanelTest::TearDown();
    }

    // Connects, lets the test adjust what the main window knows (mode,
    // calibration, maximum), then makes and shows the Rampline window.
    void OpenRampline(const std::function<void(panel::PanelState&)>& adjust = {}) {
        if (!window->state().connected) {
            const ::testing::AssertionResult ready = ConnectWithLampReady();
            RequireStep(ready, ready.message());
        }
        if (adjust) {
            adjust(window->state());
        }
        rampline.reset();
        rampline = std::make_unique<profiles::RamplineWindow>(
            window->unit(), window->panel().context.settings, realClock, window->RamplineFacts(),
            tablePasswordCheck, "The stored password is damaged.", unlockCode);
        rampline->RecordTo(window->journal());
        rampline->Initialize();
        RequireStep(rampline->ShowAndActivate(), "the Rampline window did not show");
        Heard();
        openingBoxes = boxes.texts();
        boxes.Clear();
    }

    void Unlock() {
        TypeInto(rid::Password, std::to_string(kTestTablePassword));
        ClickRampline(rid::Unlock);
        RequireStep(rampline->state().editingUnlocked, "not unlocked; boxes: " + Boxes());
    }
    void TypeInto(int field, const std::string& text) {
        auto* edit = qobject_cast<QLineEdit*>(rampline->Item(field));
        RequireStep(edit != nullptr && edit->isEnabled(),
                    "no enabled field " + std::to_string(field));
        edit->setFocus();
        edit->selectAll();
        if (text.empty()) {
            QTest::keyClick(edit, Qt::Key_Delete);
        } else {
            QTest::keyClicks(edit, QString::fromStdString(text));
        }
    }
    // Types and confirms with Enter, as the operator fills the table.
    void Enter(int field, const std::string& text) {
        TypeInto(field, text);
        QTest::keyClick(rampline->Item(field), Qt::Key_Return);
    }
    // Rows of exposure, dwell and intensity texts, then the cycle count.
    void FillTable(const std::vector<std::array<std::string, 3>>& rows, const std::string& cycles) {
        for (std::size_t row = 0; row < rows.size(); ++row) {
            const int r = static_cast<int>(row);
            Enter(rid::Exposure(r), rows[row][0]);
            Enter(rid::Dwell(r), rows[row][1]);
            Enter(rid::Intensity(r), rows[row][2]);
        }
        Enter(rid::CycleCount, cycles);
    }
    void ClickRampline(int control) {
        auto* button = qobject_cast<QAbstractButton*>(rampline->Item(control));
        RequireStep(button != nullptr && button->isEnabled(),
                    "no enabled button " + std::to_string(control));
        button->click();
    }
    // The run goes on the window's graph timer: waits for its end and for
    // the messages it left to be shown.
    void AwaitRunEnd() {
        RequireStep(QTest::qWaitFor([this] { return !rampline->logic().run.running(); }, 120'000),
                    "the run did not end; boxes: " + Boxes());
        QTest::qWait(50);
    }
    void RunFromStart() {
        ClickRampline(rid::Start);
        AwaitRunEnd();
    }
    // Clicks control once the run has been going for delayMs.
    void ClickDuringRun(int control, int delayMs) {
        QTimer::singleShot(delayMs, rampline.get(), [this, control] {
            qobject_cast<QAbstractButton*>(rampline->Item(control))->click();
        });
    }
    std::string Cell(int control) const { return rampline->GetItemText(control); }
    bool CellEnabled(int control) const { return rampline->IsItemEnabled(control); }
    // A profile of rows saved in a fresh window, so that Start is offered.
    void OpenWithProfile(const std::vector<std::array<std::string, 3>>& rows,
                         const std::string& cycles) {
        OpenRampline();
        Unlock();
        FillTable(rows, cycles);
        files.Script(std::nullopt);
        ClickRampline(rid::Save);
        RequireStep(CellEnabled(rid::Start), "Start not offered; boxes: " + Boxes());
    }
    profiles::CellState StateOf(int control) const { return rampline->state().StateOf(control); }
    std::string StepLed(int row) const {
        return qobject_cast<ui::Led*>(rampline->Item(rid::StepLed(row)))->StateText();
    }
    // Commands heard since the last call whose text starts with prefix.
    static std::vector<std::string> Starting(const std::vector<std::string>& commands,
                                             const std::string& prefix) {
        std::vector<std::string> found;
        for (const auto& command : commands) {
            if (command.starts_with(prefix)) {
                found.push_back(command);
            }
        }
        return found;
    }
    // The commands heard, without the status polls.
    static std::vector<std::string> WithoutPolls(const std::vector<std::string>& commands) {
        std::vector<std::string> found;
        for (const auto& command : commands) {
            if (command != "GUS") {
                found.push_back(command);
            }
        }
        return found;
    }

    int unlockCode = sim::UnitSettings{}.unlockCode;
    std::function<secrets::PasswordCheck(long long)> tablePasswordCheck = [](long long typed) {
        return typed == kTestTablePassword ? secrets::PasswordCheck::Match
                                           : secrets::PasswordCheck::Mismatch;
    };
    std::vector<std::string> openingBoxes;  // shown while the window opened
    SystemClock realClock;
    ui::ScopedFileDialogRecorder files;
    std::unique_ptr<profiles::RamplineWindow> rampline;
};

}  // namespace haldra::testing
