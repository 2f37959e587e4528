/*
 * Builds the main window's layout and menu as templates made once, and names each indicator lamp
 * in words. Controls() lists every control through small helpers that fill a ControlSpec with a
 * fixed style for each kind. MainDialogTemplate registers the Led control class, then builds the
 * dialog from that list, once, and returns the same object on every call. IndicatorName looks a
 * control up in kIndicators and joins its row, column and state words. Led uses it to give each
 * lamp its unlit name as the accessible name it starts with.
 */
#include "app/main_dialog_template.h"

#include "panel/control_ids.h"
#include "platform/ui/led.h"

namespace haldra::app {

namespace {

using ui::ControlKind;
using ui::ControlSpec;
namespace id = panel::id;

// Shared by every Edit and every Reading; Reading adds ReadOnly on top, so the two kinds differ
// only in that flag.
constexpr unsigned kEdit = ui::Border | ui::AutoHScroll;
constexpr unsigned kGroup = ui::SunkenEdge;
// Frame style of every lamp made by Led.
constexpr unsigned kLed = ui::BlackFrame;

// What each indicator means when it is lit: its row, the text above it and
// the row's state in words.
struct Indicator {
    // The lamp's control id, the one key IndicatorName matches on.
    int id;
    const char* row;
    // Empty only for ExposureLed, whose unlit name is then the row alone: "Exposure: not lit"
    // rather than "Exposure : not lit".
    const char* column;
    // Words put after "row: " when the lamp is lit and no special case applies.
    const char* lit;
};
// Searched from the top by IndicatorName and the first match wins, so a second entry with the same
// id would never be reached. ExposureLed has no column because it stands alone beside its
// "Exposure" label rather than under an On/Off pair.
constexpr Indicator kIndicators[] = {
    {id::AlarmOnLed, "Alarm", "On", "on"},
    {id::AlarmOffLed, "Alarm", "Off", "off"},
    {id::LampOnLed, "Lamp", "On", "on"},
    {id::LampOffLed, "Lamp", "Off", "off"},
    {id::ShutterOpenLed, "Shutter", "Open", "open"},
    {id::ShutterCloseLed, "Shutter", "Close", "closed"},
    {id::CalibratedLed, "Calibration", "Yes", "yes"},
    {id::NotCalibratedLed, "Calibration", "No", "no"},
    {id::ExposureFaultLed, "Exposure", "Fault", "fault"},
    {id::ExposurePassLed, "Exposure", "Pass", "pass"},
    {id::ExposureLed, "Exposure", "", "timed exposure running"},
};

}  // namespace

// Finds the control's entry and builds its name from the mode: any mode but Lit gives "row column:
// not lit", a lit LampOnLed in Yellow gives "Lamp: warming up", and any other lit lamp gives "row:
// lit words". For example, ShutterCloseLed lit in any colour gives "Shutter: closed". Colour
// matters only for LampOnLed.
std::string IndicatorName(int controlId, int colour, int mode) {
    for (const Indicator& lamp : kIndicators) {
        if (lamp.id != controlId) {
            continue;
        }
        const std::string row = lamp.row;
        // Every mode but Lit counts as dark, whatever the colour, so Grey and any other non-lit
        // mode give the same name.
        if (mode != ui::Led::Lit) {
            return (*lamp.column ? row + " " + lamp.column : row) + ": not lit";
        }
        // The lamp's "On" shows yellow until the lamp has warmed up.
        if (controlId == id::LampOnLed && colour == ui::Led::Yellow) {
            return row + ": warming up";
        }
        return row + ": " + lamp.lit;
    }
    // Not an indicator: the empty string tells SetLed's caller there is no name to give.
    return {};
}

namespace {

// Labels have no style and no accessible name; many pass -1 as their id.
ControlSpec Static(int controlId, const char* caption, int x, int y, int w, int h) {
    return {controlId, ControlKind::Static, caption, x, y, w, h, ui::StyleNone, "", ""};
}
// accessibleName, when given, starts with the caption: a voice-control user
// says what they see.
ControlSpec Button(int controlId, const char* caption, int x, int y, int w, int h,
                   const char* accessibleName = "", unsigned style = ui::StyleNone) {
    // The style is StyleNone unless given; ui::Hidden is passed for GetLampType and ComputeDose,
    // which are laid out but start hidden.
    return {controlId, ControlKind::PushButton, caption, x, y, w, h, style, accessibleName, ""};
}
// Without an accessibleName a field is named by the static before it.
ControlSpec Edit(int controlId, int x, int y, int w, int h, const char* accessibleName = "") {
    // A field the user types into, with the shared kEdit style.
    return {controlId, ControlKind::Edit, "", x, y, w, h, kEdit, accessibleName, ""};
}
// A value the unit reports: readable and selectable, never typed into.
ControlSpec Reading(int controlId, int x, int y, int w, int h, const char* accessibleName = "") {
    // The same control kind as Edit, set ReadOnly, so the reading can be selected and copied but
    // not changed.
    return {controlId, ControlKind::Edit, "", x, y, w, h, kEdit | ui::ReadOnly, accessibleName, ""};
}
ControlSpec Group(int controlId, const char* caption, int x, int y, int w, int h) {
    // Section frames; MainWindow later gives these ids a heavier font.
    return {controlId, ControlKind::GroupBox, caption, x, y, w, h, kGroup, "", ""};
}
// Each lamp is 11 by 9 wide and high, made as a Custom control whose last field, "Led", names the
// class that MainDialogTemplate registers. Its starting accessible name is the unlit one, because
// Grey is not Lit: AlarmOnLed starts as "Alarm On: not lit".
ControlSpec Led(int controlId, int x, int y) {
    return {controlId,
            ControlKind::Custom,
            "",
            x,
            y,
            11,
            9,
            kLed,
            IndicatorName(controlId, ui::Led::Green, ui::Led::Grey),
            "Led"};
}

// Returned by value and copied into the template only once, by MainDialogTemplate; the entries go
// section by section in the order the groups appear.
std::vector<ControlSpec> Controls() {
    // Controls given as braced ControlSpecs (the port list and the exposure timer check box) use
    // kinds the helpers do not make.
    return {
        // Session function
        Group(id::SessionGroup, "Session Function", 14, 7, 158, 50),
        Static(id::ConnectionLabel, "Co&nnection", 35, 22, 45, 12),
        // A list to choose from, never typed into: what it shows is the
        // port that Connect opens.
        {id::PortList, ControlKind::ComboBox, "", 93, 20, 48, 30, ui::VScroll, "", ""},
        Button(id::Connect, "&Connect", 26, 36, 54, 14),
        Button(id::Disconnect, "&Disconnect", 92, 36, 54, 14),

        // Unit status. The Alarm row's texts stand level with its lamps,
        // as the other rows' do.
        Group(id::StatusGroup, "Unit Status", 14, 66, 157, 173),
        Static(id::AlarmLabel, "Alarm", 25, 77, 36, 8),
        Static(id::LampLabel, "Lamp", 25, 90, 36, 8),
        Static(id::ShutterLabel, "Shutter", 25, 103, 36, 8),
        Static(id::CalibrationLabel, "Calibration", 25, 116, 40, 8),
        Static(id::ExposureLabel, "Exposure", 25, 129, 36, 8),
        Static(-1, "On", 87, 77, 20, 8),
        Static(-1, "Off", 134, 77, 20, 8),
        Static(-1, "On", 87, 90, 20, 8),
        Static(-1, "Off", 134, 90, 20, 8),
        Static(-1, "Open", 87, 103, 20, 8),
        Static(-1, "Close", 134, 103, 20, 8),
        Static(-1, "Yes", 87, 116, 20, 8),
        Static(-1, "No", 134, 116, 20, 8),
        Static(-1, "Fault", 87, 129, 20, 8),
        Static(-1, "Pass", 134, 129, 20, 8),
        Led(id::AlarmOnLed, 67, 76),
        Led(id::AlarmOffLed, 115, 76),
        Led(id::LampOnLed, 67, 89),
        Led(id::LampOffLed, 115, 89),
        Led(id::ShutterOpenLed, 67, 102),
        Led(id::ShutterCloseLed, 115, 102),
        Led(id::CalibratedLed, 67, 115),
        Led(id::NotCalibratedLed, 115, 115),
        Led(id::ExposureFaultLed, 67, 128),
        Led(id::ExposurePassLed, 115, 128),
        Button(id::GetStatus, "Get", 47, 156, 78, 14, "Get unit status"),
        Button(id::ClearCalibration, "Clear Calib&ration", 47, 172, 78, 14),
        Button(id::ClearAlarm, "Clear A&larm", 47, 188, 78, 14),
        Static(-1, "Calibration in", 21, 209, 46, 8),
        Reading(id::CalibrationHours, 69, 207, 41, 14, "Calibration in (hours)"),
        Static(-1, "Hours", 123, 210, 22, 8),

        // Lamp control
        Group(id::LampGroup, "Lamp Control", 180, 7, 155, 87),
        Static(-1, "Lamp Type", 189, 23, 44, 8),
        Reading(id::LampType, 237, 20, 53, 14),
        Button(id::GetLampType, "Get", 296, 20, 28, 14, "Get lamp type", ui::Hidden),
        Static(-1, "Lamp Hours(H)", 189, 40, 46, 8),
        Reading(id::LampHours, 237, 38, 36, 14),
        Button(id::GetLampHours, "Get", 284, 38, 28, 14, "Get lamp hours"),
        Button(id::LampOn, "&Turn Lamp ON", 216, 56, 96, 14),
        Button(id::LampOff, "Turn Lamp O&ff", 216, 74, 96, 14),

        // Shutter control
        Group(id::ShutterGroup, "Shutter Control", 180, 104, 156, 55),
        Button(id::OpenShutter, "&Open", 216, 119, 96, 14, "Open shutter"),
        Button(id::CloseShutter, "Clo&se", 216, 138, 96, 14, "Close shutter"),

        // Intensity reading
        Group(id::ReadingGroup, "Intensity Reading", 179, 171, 157, 68),
        Static(id::ReadingLabel, "Irradiance Reading", 187, 191, 62, 10),
        Reading(id::IntensityReading, 251, 188, 44, 14),
        Static(id::ReadingUnit, "(W/cm\u00b2)", 299, 191, 35, 8),
        Button(id::GetIntensity, "Get", 216, 208, 96, 14, "Get intensity reading"),

        // Exposure settings. A field's label comes right before it, its
        // unit after it.
        Group(id::ExposureGroup, "Exposure Settings", 341, 7, 214, 232),
        Static(-1, "&Iris Level (%)", 366, 24, 48, 10),
        Edit(id::IrisLevel, 427, 22, 66, 14),
        Button(id::IrisUp, "Up", 507, 19, 28, 14, "Up, iris level"),
        Button(id::IrisDown, "Down", 507, 34, 28, 14, "Down, iris level"),
        Button(id::GetIris, "Get", 353, 41, 66, 14, "Get iris level"),
        Button(id::SetIris, "Set", 427, 41, 66, 14, "Set iris level"),
        Led(id::ExposureLed, 428, 59),
        Static(-1, "Exposure", 446, 60, 36, 8),
        {id::ExposureTimer, ControlKind::CheckBox, "&Exposure Timer", 355, 71, 63, 14,
         ui::StyleNone, "", ""},
        Static(id::ActiveSeconds, "Acti&ve(S)", 373, 84, 35, 8),
        Edit(id::ExposureTime, 427, 74, 66, 14, "Active(S) exposure time"),
        Button(id::ExposureUp, "Up", 507, 67, 28, 14, "Up, exposure time"),
        Button(id::ExposureDown, "Down", 507, 81, 28, 14, "Down, exposure time"),
        Button(id::GetExposure, "Get", 353, 98, 66, 14, "Get exposure time"),
        Button(id::SetExposure, "Set", 427, 98, 66, 14, "Set exposure time"),
        Static(id::MaxOutputLabel, "Max Irradiance", 358, 121, 60, 8),
        Reading(id::MaxOutput, 427, 121, 66, 14),
        Static(id::MaxOutputUnit, "(W/cm\u00b2)", 367, 131, 40, 8),
        Button(id::GetMaxOutput, "Get", 507, 121, 28, 14, "Get maximum output"),
        Static(-1, "Light Guide", 367, 143, 50, 8),
        Static(-1, "Diameter(mm)", 363, 151, 54, 8),
        Reading(id::LightGuide, 427, 142, 66, 14, "Light Guide Diameter(mm)"),
        Button(id::GetLightGuide, "Get", 507, 142, 28, 14, "Get light guide diameter"),
        Static(id::SetpointLabel, "Irradiance Set &Point", 354, 164, 70, 8),
        Edit(id::Setpoint, 427, 163, 66, 14),
        Static(id::SetpointUnit, "(W/cm\u00b2)", 368, 174, 40, 8),
        Button(id::SetpointUp, "Up", 507, 158, 28, 14, "Up, set point"),
        Button(id::SetpointDown, "Down", 507, 172, 28, 14, "Down, set point"),
        Button(id::GetSetpoint, "Get", 353, 185, 66, 14, "Get set point"),
        Button(id::SetSetpoint, "Set", 427, 185, 66, 14, "Set set point"),
        // As wide as the fields above it.
        Static(id::DoseLabel, "Dose (J/cm\u00b2)", 361, 211, 57, 8),
        Reading(id::Dose, 427, 208, 66, 14),
        Button(id::ComputeDose, "Get", 507, 208, 28, 14, "Get dose", ui::Hidden),
    };
}

}  // namespace

// The lambda runs only on the first call, and the function-local static makes every later call
// return that same object without rebuilding the control list.
const ui::DialogTemplate& MainDialogTemplate() {
    static const ui::DialogTemplate dialog = [] {
        ui::RegisterLedControlClass();  // the indicators are "Led" controls
        ui::DialogTemplate d;
        // Caption, size, font and minimize box are fixed here; only the controls come from
        // Controls().
        d.caption = "Haldra Control Panel";
        d.width = 571;
        d.height = 246;
        d.fontFace = "MS Shell Dlg";
        d.fontPointSize = 8;
        d.minimizeBox = true;
        // Built after the Led class is registered, so the template only refers to a class that is
        // known.
        d.controls = Controls();
        return d;
    }();
    return dialog;
}

// Three bar entries: two popups whose item lists follow them, and "About", which carries its own
// command id and has no items, so choosing it on the bar runs the command directly.
const ui::MenuTemplate& MainMenuTemplate() {
    static const ui::MenuTemplate menu{{
        {"&Menu",
         0,
         {{id::MenuUseIrradiance, "Enable &Irradiance SetPoint", false},
          {id::MenuUsePower, "Enable &Power Setpoint", false},
          {id::MenuRampline, "&Rampline", false},
          {id::MenuJournal, "&Journal\u2026", false},
          {id::MenuExit, "E&xit", false}}},
        {"&Administrator", 0, {{id::MenuSetupSystem, "&Setup System", false}}},
        {"A&bout", id::MenuAbout, {}},
    }};
    // Built once, like the dialog template, and shared by every caller.
    return menu;
}

}  // namespace haldra::app
