// The Administrator window opened from the main window's menu, modally, as
// the operator does it.
#include <QApplication>

#include "admin/administrator_window.h"
#include "panel/administrator_opening.h"
#include "tests/panel/panel_fixture.h"
#include "tests/ui/test_support.h"

namespace haldra::testing {
namespace {

// Returns the active modal widget only when it is an AdministratorWindow; it is null when no modal
// widget is up or when another one is, such as a message box.
admin::AdministratorWindow* OpenAdministratorWindow() {
    return dynamic_cast<admin::AdministratorWindow*>(QApplication::activeModalWidget());
}

TEST_F(PanelTest, AdministratorWindowRunsWithPollingPausedAndTheMenusGreyed) {
    ConnectToUnit();
    // The result is dropped, so the comparison after the menu covers only the commands sent from
    // here on.
    Heard();
    bool seen = false;
    // The window runs modally, so Menu below does not return while it is open. The checks
    // therefore run inside its modal loop, once the first lambda sees the window, and they end by
    // clicking Close so that Menu can return.
    ui::WhenReady(
        [] { return OpenAdministratorWindow() != nullptr; },
        [&] {
            seen = true;
            EXPECT_FALSE(window->IsMenuBarItemEnabled(panel::menu_bar::Administrator));
            EXPECT_FALSE(window->IsMenuBarItemEnabled(panel::menu_bar::About));
            EXPECT_FALSE(window->MenuItem(id::MenuRampline)->isEnabled());
            EXPECT_FALSE(window->IsTimerRunning(panel::kPollTimer));
            EXPECT_EQ(OpenAdministratorWindow()->GetItemText(admin::id::BoardRevision), "2.3");
            qobject_cast<QAbstractButton*>(OpenAdministratorWindow()->Item(admin::id::CloseWindow))
                ->click();
        });
    Menu(id::MenuSetupSystem);
    Idle();
    // If the window never opened, none of the expectations inside the lambda ran. This guard turns
    // that case into a failure.
    ASSERT_TRUE(seen);
    // The list must match exactly, so an extra poll command sent while the window was up would
    // fail here.
    EXPECT_EQ(Heard(), (std::vector<std::string>{"VEB", "VIO", "GLT", "GPM"}));
    // Once the window is closed, the menus and the poll timer are back, the connection is kept and
    // no action is left queued.
    EXPECT_TRUE(window->IsMenuBarItemEnabled(panel::menu_bar::Administrator));
    EXPECT_TRUE(window->IsMenuBarItemEnabled(panel::menu_bar::About));
    EXPECT_TRUE(window->MenuItem(id::MenuRampline)->isEnabled());
    EXPECT_TRUE(window->IsTimerRunning(panel::kPollTimer));
    EXPECT_TRUE(window->state().connected);
    EXPECT_FALSE(window->state().actionQueued);
    EXPECT_TRUE(boxes.calls().empty()) << Boxes();
}

// The menu action is queued behind the disconnect. When its turn comes the unit is no longer
// connected, so a box asks for a connection and the window never opens.
TEST_F(PanelTest, SetupSystemQueuedBehindADisconnectAsksForAConnectionInstead) {
    ConnectToUnit();
    Click(id::Disconnect);
    Menu(id::MenuSetupSystem);  // waits behind the disconnect
    Heard();
    Idle();
    EXPECT_EQ(Heard(), (std::vector<std::string>{"ULOC", "GUS", "DCON"}));
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Please connect to the unit!"});
    EXPECT_TRUE(window->IsMenuBarItemEnabled(panel::menu_bar::Administrator));
    EXPECT_TRUE(window->IsMenuBarItemEnabled(panel::menu_bar::About));
    // Polling is not restarted, because no connected unit is left to poll.
    EXPECT_FALSE(window->IsTimerRunning(panel::kPollTimer));  // nothing left to poll
    EXPECT_FALSE(window->state().actionQueued);
}

TEST_F(PanelTest, UnitFallingSilentInTheAdministratorWindowEndsTheConnection) {
    ConnectToUnit();
    // GPM is among the commands heard while the window opens (see the first test), so the window's
    // watchdog sees no answer.
    unit->SetSilentFor({"GPM"});
    Menu(id::MenuSetupSystem);
    Idle();  // the window opens, waits for its watchdog tick and closes
    // The window's own box comes first, then the main window's box as it drops the connection.
    EXPECT_EQ(boxes.texts(), (std::vector<std::string>{
                                 "No response from unit. Administrator window will be closed",
                                 "No response from unit"}));
    EXPECT_FALSE(window->port().isOpen());
    EXPECT_TRUE(Enabled(id::Connect));
    EXPECT_FALSE(window->state().connected);
    // The menus are enabled again even though the connection ended.
    EXPECT_TRUE(window->IsMenuBarItemEnabled(panel::menu_bar::Administrator));
}

}  // namespace
}  // namespace haldra::testing
