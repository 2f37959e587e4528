// The curing unit as the serial line sees it: one received command and the
// current time in, the reply text out. No I/O and no clock of its own, so
// tests can walk it through a warm-up or an exposure with explicit times.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/commands.h"
#include "sim/faults.h"

namespace haldra::sim {

namespace status = link::cmd::status;

// The fault bits the unit latches until "CLR".
inline constexpr int kLatchedAlarmBits =
    status::Alarm | status::HomingError | status::ExposureFault;

struct UnitSettings {
    int warmupMs = 3000;
    bool calibrated = true;
    int alarmBits = 0;  // latched fault bits at power-up, within kLatchedAlarmBits
    int unlockCode = 8096;
    double lightGuideMm = 5.0;
    double maxIrradiance = 20.0;      // W/cm², reported by "GMP"
    double irradianceSetpoint = 2.0;  // W/cm²
    int irisPercent = 50;
    int exposureTenths = 50;
    int lampHours = 116;
    bool standardLamp = true;
    int calibrationCounter = 500;
    int boardRevision = 23;   // "VEB", revision times ten
    int ioRevision = 11;      // "VIO"
    bool plcFunction = true;  // without it "GPM" and "SPM" answer "Err"
    int plcMode = 0;
    int lampCompatibility = 200;  // "GLT": lamp type letter, bit 7 set for standard ('H', standard)
};

// Set-point limits the unit enforces.
inline constexpr double kMinPowerWatts = 0.25;
inline constexpr double kMinIrradiance = 0.5;
inline constexpr int kMaxProfileSteps = 10;

// One step of a profile downloaded with "SCD" and "SCS".
struct StoredStep {
    int index = 0;
    int exposureTenths = 0;
    int dwellTenths = 0;
    int intensityHundredths = 0;  // W/cm² in hundredths
    int levelPercent = 0;

    bool operator==(const StoredStep&) const = default;
};

class UnitModel {
  public:
    explicit UnitModel(const UnitSettings& settings = {});

    // The reply text to a well-formed command received at nowMs, or nothing
    // when the unit stays silent. nowMs must not go backwards.
    std::optional<std::string> Respond(std::string_view command, std::int64_t nowMs);
    // The reply to a frame whose check digits or shape were wrong.
    std::optional<std::string> RespondToBadFrame() const;

    CommandFaults& faults() { return faults_; }
    void SetCalibrated(bool calibrated) { calibrated_ = calibrated; }
    // Latches fault bits (alarm, homing error, exposure fault) until "CLR".
    void RaiseAlarmBits(int bits) { alarmBits_ |= bits & kLatchedAlarmBits; }

    const std::vector<StoredStep>& storedProfile() const { return profile_; }
    // The stored profile, one line per step, for the log.
    std::string DescribeProfile() const;

  private:
    struct Command;
    std::string Dispatch(std::string_view name, std::string_view argument);
    bool IsSilenced(std::string_view name, std::string_view command) const;
    void AdvanceTo(std::int64_t nowMs);

    bool LampReady() const;
    int StatusWord() const;
    double SpotArea() const;
    std::int64_t LitMs() const;

    std::string LampOn();
    std::string LampOff();
    std::string OpenShutter(std::optional<std::int64_t> closeAtMs);
    std::string RunExposure();
    std::string SetIris(std::string_view argument);
    std::string SetExposure(std::string_view argument);
    std::string SetPower(std::string_view argument);
    std::string SetIrradiance(std::string_view argument);
    std::string SetPlcMode(std::string_view argument);
    std::string SetLampCompatibility(std::string_view argument);
    std::string Unlock(std::string_view argument);
    std::string AnnounceProfile(std::string_view argument);
    std::string StoreStep(std::string_view payload);

    UnitSettings settings_;
    CommandFaults faults_;
    std::int64_t now_ = 0;

    bool calibrated_;
    int alarmBits_;
    bool lampOn_ = false;
    std::int64_t lampOnSinceMs_ = 0;
    std::int64_t litMsBefore_ = 0;  // lamp time of earlier burns
    bool shutterOpen_ = false;
    std::optional<std::int64_t> shutterCloseAtMs_;  // end of a "RUN"
    std::optional<std::int64_t> shutterOpenAtMs_;   // a "RUN" whose shutter is still to open
    int runExposureMs_ = 0;
    std::optional<std::int64_t> runFaultAtMs_;
    bool runFaultArmed_ = true;

    int irisPercent_;
    int exposureTenths_;
    double irradianceSetpoint_;
    int plcMode_;
    int lampCompatibility_;

    bool unlocked_ = false;
    int announcedSteps_ = 0;
    int stepsToCome_ = 0;
    std::vector<StoredStep> profile_;
};

}  // namespace haldra::sim
