// Everything the main window's logic remembers between messages. One
// instance lives as long as the main window; the logic parts share it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "link/port_map.h"
#include "platform/clock/clock.h"
#include "platform/ui/edit_state.h"
#include "unit/unit_status.h"

namespace haldra::panel {

enum class SetpointMode : std::uint8_t { Irradiance = 0, Power = 1 };

// Edit state of a value field: what its colours and description tell.
using ui::EditClean;
using ui::EditEdited;
using ui::EditRejected;
using ui::EditState;

inline constexpr std::int32_t kInitialStatusWord = 65535;

// The lowest set point the unit takes in each mode.
inline constexpr float kMinPowerSetpoint = 0.25f;
inline constexpr float kMinIrradianceSetpoint = 0.5f;

struct PanelState {
    // Action queue and connection
    std::uint8_t pendingAction = 0;
    std::uint8_t pendingMenuAction = 0;
    bool actionQueued = false;
    bool sessionOpen = false;
    bool connected = false;
    // The program is ending on a signal: the port is closed under whatever
    // operation is open.
    bool programEnding = false;
    std::uint32_t pollTickCount = 0;
    // How the unit was last lost, said on the status line until the next
    // connect: an exposure or run cut off leaves the shutter's state unknown.
    enum class LinkLost { No, Idle, DuringExposure };
    LinkLost linkLost = LinkLost::No;
    // The Rampline window closed on a run that lost the unit.
    bool runCutOff = false;

    // Port list
    link::PortTable ports;
    int selectedPort = 0;
    int savedPort = 0;
    // The built-in simulator's port (0 when there is none): listed beside
    // the machine's ports, opened by its device path, never saved.
    int simulatorPort = 0;
    std::string simulatorDevice;

    // Results of the status poll, read by the other parts
    std::int32_t lastStatusWord = kInitialStatusWord;
    bool unitCalibrated = false;
    bool shutterHomingError = false;
    bool statusEchoSkipped = false;
    bool lampReady = false;
    bool alarmMessageShown = false;

    // Value fields being edited
    EditState irisEditState = EditClean;
    EditState exposureEditState = EditClean;
    EditState setpointEditState = EditClean;

    SetpointMode setpointMode = SetpointMode::Irradiance;

    // Lamp, shutter and timed exposure
    bool timedExposureActive = false;
    bool countdownRunning = false;
    std::int32_t countdownStartTenths = 0;
    std::int32_t countdownRemainingTenths = 0;
    std::int64_t countdownStartMillis = 0;  // monotonic
    bool lampOnRequested = false;
    bool lampOffRequested = false;

    // Iris level and exposure time as the unit last confirmed them
    std::string lastIrisText;
    std::string lastExposureText;
    std::int32_t pendingIntValue = 0;

    // Output set points
    float lightGuideDiameter = 0;
    float spotArea = 0;
    float maxOutput = 0;
    std::string lastPowerText;
    std::string lastIrradianceText;
    float pendingValue = 0;
    bool powerFloorPending = false;

    // When the unit last took an opening command that no poll has yet seen
    // open (monotonic ms).
    std::optional<std::int64_t> openingCommandedMs;

    bool IsPower() const { return setpointMode == SetpointMode::Power; }
    // Lowest set point of the current mode.
    float MinimumSetpoint() const { return IsPower() ? kMinPowerSetpoint : kMinIrradianceSetpoint; }
    // The shutter is open, a timed exposure runs, or an opening was just
    // commanded (for as long as a unit takes to open).
    bool ExposureWatched(std::int64_t nowMs) const {
        constexpr std::int64_t kOpeningMs = 2000;
        const bool shutterOpen = lastStatusWord != kInitialStatusWord &&
                                 unit::UnitStatus::FromWord(lastStatusWord).shutterOpen;
        return shutterOpen || countdownRunning ||
               (openingCommandedMs && nowMs - *openingCommandedMs < kOpeningMs);
    }

    // A data reply whose value equals the last status word is most likely
    // a late answer to a poll; it is dropped once. Returns whether the
    // reader may use the value.
    template <typename Number>
    bool FilterStatusEcho(Number value) {
        if (value == static_cast<Number>(lastStatusWord) && !statusEchoSkipped) {
            statusEchoSkipped = true;
            return false;
        }
        statusEchoSkipped = false;
        return true;
    }
};

}  // namespace haldra::panel
