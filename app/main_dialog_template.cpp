#include "app/main_dialog_template.h"

#include "panel/control_ids.h"
#include "platform/ui/led.h"

namespace haldra::app {

namespace {

using ui::ControlKind;
using ui::ControlSpec;
namespace id = panel::id;

constexpr unsigned kEdit = ui::Border | ui::AutoHScroll;
constexpr unsigned kGroup = ui::SunkenEdge;
constexpr unsigned kLed = ui::BlackFrame;

ControlSpec Static(int controlId, const char* caption, int x, int y, int w, int h,
                   const char* accessibleName = "") {
    return {controlId, ControlKind::Static, caption, x, y, w, h, ui::StyleNone, accessibleName, ""};
}
ControlSpec Button(int controlId, const char* caption, int x, int y, int w, int h,
                   const char* accessibleName, unsigned style = ui::StyleNone) {
    return {controlId, ControlKind::PushButton, caption, x, y, w, h, style, accessibleName, ""};
}
ControlSpec Edit(int controlId, int x, int y, int w, int h, const char* accessibleName) {
    return {controlId, ControlKind::Edit, "", x, y, w, h, kEdit, accessibleName, ""};
}
ControlSpec Group(int controlId, const char* caption, int x, int y, int w, int h) {
    return {controlId, ControlKind::GroupBox, caption, x, y, w, h, kGroup, "", ""};
}
ControlSpec Led(int controlId, int x, int y, const char* accessibleName) {
    return {controlId, ControlKind::Custom, "", x, y, 11, 9, kLed, accessibleName, "Led"};
}

std::vector<ControlSpec> Controls() {
    return {
        // Session function
        Group(id::SessionGroup, "Session Function", 14, 7, 158, 50),
        Static(id::ConnectionLabel, "Connection", 35, 22, 45, 12),
        {id::PortList, ControlKind::ComboBox, "", 93, 20, 48, 30, ui::DropDown | ui::VScroll,
         "Serial port", ""},
        Button(id::Connect, "Connect", 26, 36, 54, 14, "Connect"),
        Button(id::Disconnect, "Disconnect", 92, 36, 54, 14, "Disconnect"),

        // Unit status
        Group(id::StatusGroup, "Unit Status", 14, 66, 157, 173),
        Static(id::AlarmLabel, "Alarm", 25, 79, 36, 8),
        Static(id::LampLabel, "Lamp", 25, 90, 36, 8),
        Static(id::ShutterLabel, "Shutter", 25, 103, 36, 8),
        Static(id::CalibrationLabel, "Calibration", 25, 116, 40, 8),
        Static(id::ExposureLabel, "Exposure", 25, 129, 36, 8),
        Static(-1, "On", 87, 79, 20, 8, "Alarm On label"),
        Static(-1, "Off", 134, 79, 20, 8, "Alarm Off label"),
        Static(-1, "On", 87, 90, 20, 8, "Lamp On label"),
        Static(-1, "Off", 134, 90, 20, 8, "Lamp Off label"),
        Static(-1, "Open", 87, 103, 20, 8, "Shutter Open label"),
        Static(-1, "Close", 134, 103, 20, 8, "Shutter Close label"),
        Static(-1, "Yes", 87, 116, 20, 8, "Calibration Yes label"),
        Static(-1, "No", 134, 116, 20, 8, "Calibration No label"),
        Static(-1, "Fault", 87, 129, 20, 8, "Exposure Fault label"),
        Static(-1, "Pass", 134, 129, 20, 8, "Exposure Pass label"),
        Led(id::AlarmOnLed, 67, 76, "Alarm On"),
        Led(id::AlarmOffLed, 115, 76, "Alarm Off"),
        Led(id::LampOnLed, 67, 89, "Lamp On"),
        Led(id::LampOffLed, 115, 89, "Lamp Off"),
        Led(id::ShutterOpenLed, 67, 102, "Shutter Open"),
        Led(id::ShutterCloseLed, 115, 102, "Shutter Close"),
        Led(id::CalibratedLed, 67, 115, "Calibration Yes"),
        Led(id::NotCalibratedLed, 115, 115, "Calibration No"),
        Led(id::ExposureFaultLed, 67, 128, "Exposure Fault"),
        Led(id::ExposurePassLed, 115, 128, "Exposure Pass"),
        Button(id::GetStatus, "Get", 47, 156, 78, 14, "Get unit status"),
        Button(id::ClearCalibration, "Clear Calibration", 47, 172, 78, 14, "Clear Calibration"),
        Button(id::ClearAlarm, "Clear Alarm", 47, 188, 78, 14, "Clear Alarm"),
        Static(-1, "Calibration in", 21, 209, 46, 8, "Calibration in label"),
        Edit(id::CalibrationHours, 69, 207, 41, 14, "Hours until calibration"),
        Static(-1, "Hours", 123, 210, 22, 8, "Hours label"),

        // Lamp control
        Group(id::LampGroup, "Lamp Control", 180, 7, 155, 87),
        Static(-1, "Lamp Type", 189, 23, 44, 8, "Lamp Type label"),
        Edit(id::LampType, 237, 20, 53, 14, "Lamp type"),
        Button(id::GetLampType, "Get", 296, 20, 28, 14, "Get lamp type", ui::Hidden),
        Static(-1, "Lamp Hours(H)", 189, 40, 46, 8, "Lamp Hours label"),
        Edit(id::LampHours, 237, 38, 36, 14, "Lamp hours"),
        Button(id::GetLampHours, "Get", 284, 38, 28, 14, "Get lamp hours"),
        Button(id::LampOn, "Turn Lamp ON", 216, 56, 96, 14, "Turn Lamp ON"),
        Button(id::LampOff, "Turn Lamp Off", 216, 74, 96, 14, "Turn Lamp Off"),

        // Shutter control
        Group(id::ShutterGroup, "Shutter Control", 180, 104, 156, 55),
        Button(id::OpenShutter, "Open", 216, 119, 96, 14, "Open shutter"),
        Button(id::CloseShutter, "Close", 216, 138, 96, 14, "Close shutter"),

        // Intensity reading
        Group(id::ReadingGroup, "Intensity Reading", 179, 171, 157, 68),
        Static(id::ReadingLabel, "Irradiance Reading", 187, 191, 62, 10, "Reading label"),
        Edit(id::IntensityReading, 251, 188, 44, 14, "Intensity reading"),
        Static(id::ReadingUnit, "(W/cm\u00b2)", 299, 191, 35, 8, "Reading unit"),
        Button(id::GetIntensity, "Get", 216, 208, 96, 14, "Get intensity reading"),

        // Exposure settings
        Group(id::ExposureGroup, "Exposure Settings", 341, 7, 214, 232),
        Static(-1, "Iris Level (%)", 366, 24, 48, 10, "Iris Level label"),
        Edit(id::IrisLevel, 427, 22, 66, 14, "Iris level (%)"),
        Button(id::IrisUp, "Up", 507, 19, 28, 14, "Iris level up"),
        Button(id::IrisDown, "Down", 507, 34, 28, 14, "Iris level down"),
        Button(id::GetIris, "Get", 353, 41, 66, 14, "Get iris level"),
        Button(id::SetIris, "Set", 427, 41, 66, 14, "Set iris level"),
        Led(id::ExposureLed, 428, 59, "Exposure active"),
        Static(-1, "Exposure", 446, 60, 36, 8, "Exposure indicator label"),
        {id::ExposureTimer, ControlKind::CheckBox, "Exposure Timer", 355, 71, 63, 14, ui::StyleNone,
         "Exposure Timer", ""},
        Static(id::ActiveSeconds, "Active(S)", 373, 84, 35, 8, "Active seconds label"),
        Edit(id::ExposureTime, 427, 74, 66, 14, "Exposure time (s)"),
        Button(id::ExposureUp, "Up", 507, 67, 28, 14, "Exposure time up"),
        Button(id::ExposureDown, "Down", 507, 81, 28, 14, "Exposure time down"),
        Button(id::GetExposure, "Get", 353, 98, 66, 14, "Get exposure time"),
        Button(id::SetExposure, "Set", 427, 98, 66, 14, "Set exposure time"),
        Static(id::MaxOutputLabel, "Max Irradiance", 358, 121, 60, 8, "Maximum output label"),
        Static(id::MaxOutputUnit, "(W/cm\u00b2)", 367, 131, 40, 8, "Maximum output unit"),
        Edit(id::MaxOutput, 427, 121, 66, 14, "Maximum output"),
        Button(id::GetMaxOutput, "Get", 507, 121, 28, 14, "Get maximum output"),
        Static(-1, "Light Guide", 367, 143, 50, 8, "Light Guide label"),
        Static(-1, "Diameter(mm)", 363, 151, 54, 8, "Diameter label"),
        Edit(id::LightGuide, 427, 142, 66, 14, "Light guide diameter (mm)"),
        Button(id::GetLightGuide, "Get", 507, 142, 28, 14, "Get light guide diameter"),
        Static(id::SetpointLabel, "Irradiance Set Point", 354, 164, 70, 8, "Set point label"),
        Static(id::SetpointUnit, "(W/cm\u00b2)", 368, 174, 40, 8, "Set point unit"),
        Edit(id::Setpoint, 427, 163, 66, 14, "Output set point"),
        Button(id::SetpointUp, "Up", 507, 158, 28, 14, "Set point up"),
        Button(id::SetpointDown, "Down", 507, 172, 28, 14, "Set point down"),
        Button(id::GetSetpoint, "Get", 353, 185, 66, 14, "Get set point"),
        Button(id::SetSetpoint, "Set", 427, 185, 66, 14, "Send set point"),
        Static(id::DoseLabel, "Dose (J/cm\u00b2)", 361, 211, 57, 8, "Dose label"),
        Edit(id::Dose, 427, 208, 63, 14, "Dose"),
        Button(id::ComputeDose, "Get", 507, 208, 28, 14, "Compute dose", ui::Hidden),
    };
}

}  // namespace

const ui::DialogTemplate& MainDialogTemplate() {
    static const ui::DialogTemplate dialog = [] {
        ui::RegisterLedControlClass();  // the indicators are "Led" controls
        ui::DialogTemplate d;
        d.caption = "Haldra Control Panel";
        d.width = 571;
        d.height = 246;
        d.fontFace = "MS Shell Dlg";
        d.fontPointSize = 8;
        d.minimizeBox = true;
        d.controls = Controls();
        return d;
    }();
    return dialog;
}

const ui::MenuTemplate& MainMenuTemplate() {
    static const ui::MenuTemplate menu{{
        {"Menu",
         0,
         {{id::MenuUseIrradiance, "Enable Irradiance SetPoint", false},
          {id::MenuUsePower, "Enable Power Setpoint", false},
          {id::MenuRampline, "Rampline", false},
          {id::MenuExit, "Exit", false}}},
        {"Administrator", 0, {{id::MenuSetupSystem, "Setup System", false}}},
        {"About", id::MenuAbout, {}},
    }};
    return menu;
}

}  // namespace haldra::app
