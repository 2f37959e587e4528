/*
 * Builds the command texts the program sends to the unit: each joins a fixed three-letter code to
 * its value, whole numbers as plain digits and setpoints with two fixed decimals.
 */
#include "link/commands.h"

#include "link/number_text.h"

namespace haldra::link::cmd {

std::string SetIrisLevel(int percent) {
    return "SIL" + std::to_string(percent);
}

std::string SetExposureTime(int tenths) {
    return "STM" + std::to_string(tenths);
}

std::string SetPowerSetpoint(double watts) {
    return "SPW" + FormatFixed(watts, 2);
}

std::string SetIrradianceSetpoint(double wcm2) {
    return "SIR" + FormatFixed(wcm2, 2);
}

// Any mode other than 0, negative ones included, sends SPM1.
std::string SetPlcMode(int mode) {
    return mode == 0 ? "SPM0" : "SPM1";
}

std::string SetLampCompatibility(int word) {
    return "UCS" + std::to_string(word);
}

std::optional<std::string> Unlock(int code) {
    if (code < 0 || code > 9999) {
        return std::nullopt;
    }
    const std::string digits = std::to_string(code);
    // Pads the code to four digits: 42 gives PWD0042.
    return "PWD" + std::string(4 - digits.size(), '0') + digits;
}

std::string AnnounceProfile(int steps) {
    return "SCD" + std::to_string(steps);
}

}  // namespace haldra::link::cmd
