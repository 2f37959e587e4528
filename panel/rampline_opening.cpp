/*
 * Opens the Rampline sub-window from the main window, but only once the unit is connected and
 * PreconditionsHold accepts the main window's fields. While the sub-window runs, polling is
 * stopped and the Rampline popup item and the Administrator and About menus are greyed. All of
 * these are restored, and polling restarted, whatever the run returned. After a successful run,
 * the typed exposure time and then either the iris level or the current mode's set point are sent
 * back through IrisExposure and Setpoints. actionQueued is cleared on every return path so clicks
 * are accepted again.
 */
#include "panel/rampline_opening.h"

#include "link/number_text.h"
#include "unit/unit_status.h"

namespace haldra::panel {

namespace {
namespace pid = panel::id;
}  // namespace

// Checks the shutter, then the exposure field, then the iris or set-point fields, and warns about
// the first failure only. An enabled GetLightGuide button stands for set-point mode, where the
// iris field is not checked.
bool RamplineOpening::PreconditionsHold() {
    const panel::PanelState& s = state();
    // The shutter bit comes from the last polled word, so an opening since the last poll tick is
    // not seen here.
    if (unit::UnitStatus::FromWord(s.lastStatusWord).shutterOpen) {
        Message("Please close the shutter!", "Warning", ui::Icon::Warning);
        return false;
    }
    // An empty field and a field whose last edit was rejected are refused alike.
    if (Text(pid::ExposureTime).empty() || s.exposureEditState == panel::EditRejected) {
        Message("Value is outside allowable range!(0.2s~999.9s)", "Warning", ui::Icon::Warning);
        return false;
    }
    const bool setpointsOffered = window().IsItemEnabled(pid::GetLightGuide);
    if (!setpointsOffered &&
        (Text(pid::IrisLevel).empty() || s.irisEditState == panel::EditRejected)) {
        Message("Value is outside allowable range!(1%~100%)", "Warning", ui::Icon::Warning);
        return false;
    }
    if (setpointsOffered && (Text(pid::MaxOutput).empty() || Text(pid::Setpoint).empty() ||
                             s.setpointEditState == panel::EditRejected)) {
        // An empty maximum is reported first, since the range message would quote it.
        if (Text(pid::MaxOutput).empty()) {
            Message("Please get maximum reading!", "Warning", ui::Icon::Warning);
        } else if (s.IsPower()) {
            Message(
                "Value is outside allowable range! The minimun power value is 0.25W, The "
                "maximum power value is " +
                    link::FormatFixed(s.maxOutput, 2) + "W",
                "Info", ui::Icon::Information);
        } else {
            Message(
                "Value is outside allowable range! The minimun irradiance value is 0.5W/cm², "
                "The maximum irradiance value is " +
                    link::FormatFixed(s.maxOutput, 2) + "W/cm²",
                "Info", ui::Icon::Information);
        }
        return false;
    }
    return true;
}

bool RamplineOpening::OpenRamplineWindow() {
    panel::PanelState& s = state();
    // An enabled Connect button means no connection; returning true keeps the caller from
    // reporting "No response from unit".
    if (window().IsItemEnabled(pid::Connect)) {
        Message("Please connect to the unit!", "Error", ui::Icon::Error);
        s.actionQueued = false;
        return true;
    }
    if (!PreconditionsHold()) {
        s.connected = true;
        s.actionQueued = false;
        return true;
    }
    StopPollTimer();
    window().EnableMenuItemByPosition(panel::menu::Popup, panel::menu::Rampline, false);
    window().EnableMenuBarItem(panel::menu_bar::Administrator, false);
    window().EnableMenuBarItem(panel::menu_bar::About, false);

    const auto& runWindow = context().subWindows.rampline;
    // With no Rampline window registered, the run counts as successful, so the main window's
    // values are still sent back.
    bool result = runWindow ? runWindow() : true;
    if (result) {
        // A run leaves the unit with the last step's values: the main
        // window's own go back.
        result = iris_.SetExposureTime(TypedExposureTenths()) && result;
        // An enabled IrisUp button marks iris mode; otherwise the set point is resent in the
        // current power or irradiance mode.
        if (window().IsItemEnabled(pid::IrisUp)) {
            result = iris_.SetIrisLevel(TypedIrisLevel()) && result;
        } else if (s.IsPower()) {
            result = setpoints_.SetPowerSetpoint(TypedSetpoint()) && result;
        } else {
            result = setpoints_.SetIrradianceSetpoint(TypedSetpoint()) && result;
        }
        s.connected = true;
    }
    window().EnableMenuItemByPosition(panel::menu::Popup, panel::menu::Rampline, true);
    window().EnableMenuBarItem(panel::menu_bar::Administrator, true);
    window().EnableMenuBarItem(panel::menu_bar::About, true);
    // Restarted only after the menus are back; StartPollTimer picks the exposure interval while an
    // exposure is watched.
    StartPollTimer();
    s.actionQueued = false;
    window().DrawMenuBar();
    return result;
}

}  // namespace haldra::panel
