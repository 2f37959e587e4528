/*
 * Opens the Rampline window from the main window's menu and checks what the main window does
 * around it. Because the window runs modally, WhenOpen must arm a polling timer before the menu
 * click; the timer finds the visible window and acts on it once. OpenFromMenu then clicks the menu
 * item and waits until the event queue is idle. The cases cover a normal close, an open shutter
 * that keeps the window from opening, and a silent unit.
 */
#include <QApplication>

#include "rampline_fixture.h"

namespace haldra::testing {
namespace {

// The Rampline window as the main window's menu opens it, modally.
class OpeningTest : public RamplineTest {
  protected:
    // Runs whenever the modal Rampline window is up, once.
    void WhenOpen(std::function<void(profiles::RamplineWindow&)> action) {
        // The timer is parented to the main window, so it is deleted with it even if no Rampline
        // window ever appears.
        auto* probe = new QTimer(window.get());
        probe->setInterval(10);
        QObject::connect(probe, &QTimer::timeout, probe, [probe, action] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* opened = qobject_cast<profiles::RamplineWindow*>(widget);
                // The probe stops and schedules its own deletion before running the action, so the
                // action runs once even if it starts a nested event loop.
                if (opened && opened->isVisible()) {
                    probe->stop();
                    probe->deleteLater();
                    action(*opened);
                    return;
                }
            }
        });
        probe->start();
    }
    void OpenFromMenu() {
        Menu(id::MenuRampline);
        Idle();
    }
};

TEST_F(OpeningTest, ClosedAfterUseTheMainWindowSendsItsOwnValuesBack) {
    ASSERT_TRUE(ConnectWithLampReady());
    bool minimisedWhileOpen = false;
    bool pollingWhileOpen = true;
    WhenOpen([&](profiles::RamplineWindow& opened) {
        // Captured while the Rampline window is up: the main window must be minimised and its poll
        // timer stopped.
        minimisedWhileOpen = window->isMinimized();
        pollingWhileOpen = window->IsTimerRunning(panel::kPollTimer);
        qobject_cast<QAbstractButton*>(opened.Item(rid::CloseWindow))->click();
    });
    OpenFromMenu();
    EXPECT_TRUE(minimisedWhileOpen);
    EXPECT_FALSE(pollingWhileOpen);
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Are you sure you want to exit?"});
    // After the close the main window sends VEB first and exactly one STM and one SIR, then
    // restores itself and restarts polling.
    const auto heard = Heard();
    EXPECT_EQ(heard.front(), "VEB");
    EXPECT_EQ(Starting(heard, "STM").size(), 1u);
    EXPECT_EQ(Starting(heard, "SIR").size(), 1u);
    EXPECT_FALSE(window->isMinimized());
    EXPECT_TRUE(window->IsTimerRunning(panel::kPollTimer));
    EXPECT_TRUE(window->state().connected);
    EXPECT_TRUE(window->IsMenuItemEnabledByPosition(panel::menu::Popup, panel::menu::Rampline));
    EXPECT_TRUE(window->IsMenuBarItemEnabled(1));
}

TEST_F(OpeningTest, AnOpenShutterKeepsTheWindowShut) {
    ASSERT_TRUE(ConnectWithLampReady());
    // The shutter is opened and a poll taken so the main window knows it is open before the menu
    // is used.
    ClickAndRun(id::OpenShutter);
    Poll();
    boxes.Clear();
    OpenFromMenu();
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Please close the shutter!"});
    EXPECT_TRUE(window->state().connected);
    EXPECT_TRUE(window->IsTimerRunning(panel::kPollTimer));
}

TEST_F(OpeningTest, ASilentUnitClosesTheWindowAndTheMainWindowReportsIt) {
    ASSERT_TRUE(ConnectWithLampReady());
    boxes.Clear();
    unit->SetSilent(true);
    // With the unit silent, the Rampline window closes itself, and the main window then reports
    // the loss, disconnects and re-enables Connect.
    OpenFromMenu();
    EXPECT_EQ(boxes.texts(),
              (std::vector<std::string>{"No response from unit. Rampline window will be closed",
                                        "No response from unit"}));
    EXPECT_FALSE(window->state().connected);
    EXPECT_TRUE(Enabled(id::Connect));
}

}  // namespace
}  // namespace haldra::testing
