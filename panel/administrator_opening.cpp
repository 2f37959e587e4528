/*
 * Runs the Administrator sub-window as one blocking call, with polling stopped and the
 * Administrator, About and Rampline menu entries greyed, then gives them back and resumes polling.
 * actionQueued stays true throughout, so PollTimerTick queues nothing meanwhile.
 */
#include "panel/administrator_opening.h"

namespace haldra::panel {

bool AdministratorOpening::OpenAdministrator() {
    state().actionQueued = true;
    // The connection may have ended between the menu click and this run.
    if (window().IsItemEnabled(id::Connect)) {
        Message("Please connect to the unit!", "Error", ui::Icon::Error);
        state().actionQueued = false;
        return true;
    }
    window().EnableMenuBarItem(menu_bar::Administrator, false);
    window().EnableMenuBarItem(menu_bar::About, false);
    // Rampline is re-enabled afterwards only if it was enabled here, so a grey it already had
    // survives the run.
    const bool greyedRampline = window().IsMenuItemEnabledByPosition(menu::Popup, menu::Rampline);
    if (greyedRampline) {
        window().EnableMenuItemByPosition(menu::Popup, menu::Rampline, false);
    }
    window().DrawMenuBar();
    StopPollTimer();

    const auto& runWindow = context().subWindows.administrator;
    // With no Administrator window registered, the call counts as answered.
    const bool answered = runWindow ? runWindow() : true;

    window().EnableMenuBarItem(menu_bar::Administrator, true);
    window().EnableMenuBarItem(menu_bar::About, true);
    if (greyedRampline) {
        window().EnableMenuItemByPosition(menu::Popup, menu::Rampline, true);
    }
    StartPollTimer();
    state().actionQueued = false;
    // Resumes the polling that QueueMenuAction paused by clearing connected.
    state().connected = true;
    window().DrawMenuBar();
    return answered;
}

}  // namespace haldra::panel
