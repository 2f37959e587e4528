/*
 * Spells out a status word by testing each bit listed in kIndicators, either as padded name-value
 * lines or as one JSON object; both walk the same table, so its order is the output order.
 */
#include "link/status_readout.h"

#include <cstdio>
#include <string>

#include "link/commands.h"

namespace haldra::link {

namespace {

struct Indicator {
    const char* name;
    int bit;
    const char* set;
    const char* clear;
};

constexpr Indicator kIndicators[] = {
    {"alarm", cmd::status::Alarm, "ON", "off"},
    {"lamp", cmd::status::LampOn, "on", "off"},
    {"lamp_ready", cmd::status::LampWarm, "yes", "no"},
    {"shutter", cmd::status::ShutterOpen, "open", "closed"},
    {"homing_error", cmd::status::HomingError, "YES", "no"},
    {"calibrated", cmd::status::Calibrated, "yes", "no"},
    {"exposure_fault", cmd::status::ExposureFault, "YES", "no"},
};

}  // namespace

std::string StatusReadoutJson(int statusWord) {
    std::string text = "{\"word\": " + std::to_string(statusWord);
    for (const Indicator& indicator : kIndicators) {
        text += ", \"" + std::string(indicator.name) + "\": ";
        text += (statusWord & indicator.bit) != 0 ? "true" : "false";
    }
    return text + "}\n";
}

std::string StatusReadout(int statusWord) {
    std::string text;
    char line[48];
    for (const Indicator& indicator : kIndicators) {
        // %-16s pads each name to 16 columns, so names shorter than 16 characters keep a gap
        // before the value; the longest line here fits the 48-byte buffer.
        std::snprintf(line, sizeof line, "%-16s%s\n", indicator.name,
                      (statusWord & indicator.bit) != 0 ? indicator.set : indicator.clear);
        text += line;
    }
    return text;
}

}  // namespace haldra::link
