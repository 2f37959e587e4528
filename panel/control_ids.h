// Numeric IDs of the main window's controls and menu items, and the codes
// of the operations the main window queues.
#pragma once

#include <cstdint>

namespace haldra::panel {

namespace id {
// Session function
inline constexpr int ConnectionLabel = 1001;
inline constexpr int Connect = 1002;
inline constexpr int Disconnect = 1003;
inline constexpr int PortList = 1005;
// Unit status
inline constexpr int AlarmLabel = 1016;
inline constexpr int LampLabel = 1017;
inline constexpr int ShutterLabel = 1018;
inline constexpr int CalibrationLabel = 1019;
inline constexpr int ExposureLabel = 1020;
inline constexpr int GetStatus = 1021;
inline constexpr int ClearCalibration = 1022;
inline constexpr int ClearAlarm = 1023;
inline constexpr int CalibrationHours = 1024;
// Lamp control
inline constexpr int LampType = 1025;
inline constexpr int LampHours = 1028;
inline constexpr int GetLampHours = 1029;
inline constexpr int LampOn = 1030;
inline constexpr int LampOff = 1031;
inline constexpr int GetLampType = 1071;  // hidden
// Shutter control
inline constexpr int OpenShutter = 1032;
inline constexpr int CloseShutter = 1033;
// Intensity reading
inline constexpr int IntensityReading = 1034;
inline constexpr int GetIntensity = 1035;
inline constexpr int ReadingLabel = 1067;
inline constexpr int ReadingUnit = 1068;
// Exposure settings
inline constexpr int IrisLevel = 1039;
inline constexpr int IrisUp = 1040;
inline constexpr int IrisDown = 1041;
inline constexpr int GetIris = 1042;
inline constexpr int SetIris = 1043;
inline constexpr int ExposureTimer = 1045;  // check box
inline constexpr int ExposureTime = 1046;
inline constexpr int GetExposure = 1047;
inline constexpr int SetExposure = 1048;
inline constexpr int ExposureUp = 1049;
inline constexpr int ExposureDown = 1050;
inline constexpr int MaxOutput = 1051;
inline constexpr int Setpoint = 1052;
inline constexpr int LightGuide = 1053;
inline constexpr int SetpointLabel = 1055;
inline constexpr int SetpointUp = 1056;
inline constexpr int SetpointDown = 1057;
inline constexpr int GetMaxOutput = 1058;
inline constexpr int GetLightGuide = 1059;
inline constexpr int GetSetpoint = 1060;
inline constexpr int SetSetpoint = 1061;
inline constexpr int Dose = 1062;
inline constexpr int SetpointUnit = 1063;
inline constexpr int DoseLabel = 1064;
inline constexpr int MaxOutputLabel = 1065;
inline constexpr int MaxOutputUnit = 1066;
inline constexpr int ComputeDose = 1069;  // hidden
inline constexpr int ActiveSeconds = 1073;
// Group boxes
inline constexpr int SessionGroup = 1026;
inline constexpr int StatusGroup = 1027;
inline constexpr int LampGroup = 1036;
inline constexpr int ShutterGroup = 1037;
inline constexpr int ReadingGroup = 1038;
inline constexpr int ExposureGroup = 1054;
// Indicators
inline constexpr int AlarmOnLed = 1074;
inline constexpr int AlarmOffLed = 1075;
inline constexpr int LampOnLed = 1076;
inline constexpr int LampOffLed = 1077;
inline constexpr int ShutterOpenLed = 1078;
inline constexpr int ShutterCloseLed = 1079;
inline constexpr int CalibratedLed = 1080;
inline constexpr int NotCalibratedLed = 1081;
inline constexpr int ExposureFaultLed = 1082;
inline constexpr int ExposurePassLed = 1083;
inline constexpr int ExposureLed = 1084;
// Menu 129
inline constexpr int MenuUseIrradiance = 32771;
inline constexpr int MenuUsePower = 32772;
inline constexpr int MenuRampline = 32773;
inline constexpr int MenuExit = 32774;
inline constexpr int MenuSetupSystem = 32775;
inline constexpr int MenuAbout = 32776;
inline constexpr int MenuJournal = 32777;
}  // namespace id

// Positions in the "Menu" popup (popup 0 of the menu bar).
namespace menu {
inline constexpr int Popup = 0;
inline constexpr int UseIrradiance = 0;
inline constexpr int UsePower = 1;
inline constexpr int Rampline = 2;
}  // namespace menu

// Positions in the menu bar itself.
namespace menu_bar {
inline constexpr int Administrator = 1;
inline constexpr int About = 2;
}  // namespace menu_bar

// Window timers.
inline constexpr int kPollTimer = 1;
inline constexpr int kPollIntervalMs = 500;
// While an exposure is watched the status is polled as often as a profile
// run polls it, so that the journal measures it to within 50 ms.
inline constexpr int kExposurePollIntervalMs = 25;
inline constexpr int kCountdownTimer = 2;
inline constexpr int kCountdownIntervalMs = 100;

// Operations the main window queues; any other code runs nothing.
enum PendingAction : std::uint8_t {
    NoAction = 0,
    PollStatus = 3,
    OpenShutter = 4,
    CloseShutter = 5,
    ReadLampHours = 6,
    SetIrisLevel = 7,
    ReadIrisLevel = 9,
    ReadExposureTime = 11,
    SetExposureTime = 12,
    ClearAlarm = 15,
    IrisLevelUp = 16,
    IrisLevelDown = 17,
    Disconnect = 18,
    LampOn = 20,
    LampOff = 21,
    ExposureTimeUp = 22,
    ExposureTimeDown = 23,
    PowerSetpointUp = 25,
    PowerSetpointDown = 26,
    ReadPowerSetpoint = 27,
    SetPowerSetpoint = 28,
    IrradianceSetpointUp = 29,
    IrradianceSetpointDown = 30,
    ReadIrradianceSetpoint = 31,
    SetIrradianceSetpoint = 32,
    ReadLightGuide = 33,
    ReadIntensity = 36,
    ReadMaxOutput = 37,
    ReadLampType = 39,
    ClearCalibration = 40,
    UseIrradianceSetpoint = 41,
    UsePowerSetpoint = 42,
    OpenRampline = 43,
    OpenAdministrator = 45,
    Connect = 50,
};

}  // namespace haldra::panel
