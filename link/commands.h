// The unit's vocabulary: one helper per command text the program sends.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace haldra::link::cmd {

inline constexpr const char* kConnect = "CONN";
inline constexpr const char* kLocal = "LOC";
inline constexpr const char* kUnlocal = "ULOC";
inline constexpr const char* kDisconnect = "DCON";
inline constexpr const char* kGetStatus = "GUS";
inline constexpr const char* kLampOn = "TON";
inline constexpr const char* kLampOff = "TOF";
inline constexpr const char* kOpenShutter = "OPN";
inline constexpr const char* kRunExposure = "RUN";
inline constexpr const char* kCloseShutter = "CLS";
inline constexpr const char* kClearAlarm = "CLR";
inline constexpr const char* kClearCalibration = "CLC";
inline constexpr const char* kGetLampHours = "GLH";
inline constexpr const char* kGetCalibrationHours = "CLH";
inline constexpr const char* kGetIrisLevel = "GIL";
inline constexpr const char* kGetExposureTime = "GTM";
inline constexpr const char* kGetPowerSetpoint = "GPW";
inline constexpr const char* kGetIrradianceSetpoint = "GIR";
inline constexpr const char* kGetLightGuide = "GLG";
inline constexpr const char* kGetMaxOutput = "GMP";
inline constexpr const char* kGetIntensity = "GIM";
inline constexpr const char* kGetBoardRevision = "VEB";
inline constexpr const char* kGetIoRevision = "VIO";
inline constexpr const char* kGetPlcMode = "GPM";
inline constexpr const char* kGetLampCompatibility = "GLT";
inline constexpr const char* kClearProfile = "SCD00";  // a fixed text, not "SCD" + 0

std::string SetIrisLevel(int percent);           // SIL42
std::string SetExposureTime(int tenths);         // STM57
std::string SetPowerSetpoint(double watts);      // SPW1.50
std::string SetIrradianceSetpoint(double wcm2);  // SIR0.50
std::string SetPlcMode(int mode);                // SPM0 / SPM1
std::string SetLampCompatibility(int word);      // UCS<n>
// PWD8096: the four digits of a code from 0 to 9999; nothing for any other
// code, which the unit could never take.
std::optional<std::string> Unlock(int code);
std::string AnnounceProfile(int steps);          // SCD<n>

// Bits of the status word, the reply to "GUS".
namespace status {
inline constexpr int Alarm = 1;
inline constexpr int LampOn = 2;
inline constexpr int ShutterOpen = 4;
inline constexpr int HomingError = 8;
inline constexpr int LampWarm = 16;
inline constexpr int Calibrated = 64;
inline constexpr int ExposureFault = 128;
}  // namespace status

// Bits of the "GLH" lamp word.
inline constexpr int kLampHoursMask = 0x3FFF;
inline constexpr int kStandardLampBit = 16384;

}  // namespace haldra::link::cmd
