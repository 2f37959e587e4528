// A double of the unit for the panel's logic tests: its typed calls answer
// from a small state of its own on the test's manual clock, so a timed
// exposure ends when the test moves the clock, not in real time. Every call
// is noted by name; the test may make the unit silent or refuse the next
// call of a name.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock/clock.h"
#include "unit/unit.h"

namespace haldra::testing {

class UnitDouble final : public unit::Unit {
  public:
    explicit UnitDouble(const Clock& clock) : clock_(clock) {}

    // What the unit is and holds.
    bool calibrated = true;
    bool lampOn = false;
    bool shutterOpen = false;
    bool alarm = false;
    std::int32_t irisPercent = 50;
    std::int32_t exposureTenths = 50;
    double powerSetpoint = 1.0;
    double irradianceSetpoint = 2.0;
    double maxOutput = 20.0;
    double lightGuideMm = 5.0;

    // A status word to answer as it stands, whatever the state above says.
    std::optional<int> forcedWord;

    // The line is silent: every call is NoAnswer.
    bool silent = false;
    // The next call of that name is refused so.
    std::map<std::string, unit::Refusal> refuseNext;
    // Every call by name, in order.
    std::vector<std::string> calls;

    unit::Ack Connect() override { return Ack("Connect"); }
    unit::Ack Local() override { return Ack("Local"); }
    unit::Ack Unlocal() override { return Ack("Unlocal"); }
    unit::Ack Disconnect() override { return Ack("Disconnect"); }
    unit::Result<unit::UnitStatus> Status() override {
        return Value("Status", unit::UnitStatus::FromWord(Word()));
    }
    unit::Ack SetExposureTime(std::int32_t tenths) override {
        return Set("SetExposureTime", exposureTenths, tenths, 1, 9999);
    }
    unit::Ack SetIrisLevel(int percent) override {
        return Set("SetIrisLevel", irisPercent, percent, 0, 100);
    }
    unit::Ack SetPowerSetpoint(double watts) override {
        return Set("SetPowerSetpoint", powerSetpoint, watts, 0.25, maxOutput);
    }
    unit::Ack SetIrradianceSetpoint(double wcm2) override {
        return Set("SetIrradianceSetpoint", irradianceSetpoint, wcm2, 0.5, maxOutput);
    }
    unit::Result<std::int32_t> ExposureTime() override {
        return Value("ExposureTime", exposureTenths);
    }
    unit::Result<std::int32_t> IrisLevel() override { return Value("IrisLevel", irisPercent); }
    unit::Result<double> PowerSetpoint() override { return Value("PowerSetpoint", powerSetpoint); }
    unit::Result<double> IrradianceSetpoint() override {
        return Value("IrradianceSetpoint", irradianceSetpoint);
    }
    unit::Result<double> MaxOutput() override { return Value("MaxOutput", maxOutput); }
    unit::Result<double> LightGuide() override { return Value("LightGuide", lightGuideMm); }
    unit::Result<double> Intensity() override { return Value("Intensity", irradianceSetpoint); }
    unit::Result<unit::LampHoursReading> LampHours() override {
        return Value("LampHours", unit::LampHoursReading{16384 + 116, 116, true});
    }
    unit::Result<std::int32_t> CalibrationCounter() override {
        return Value("CalibrationCounter", 500);
    }
    unit::Ack LampOn() override {
        auto ack = Ack("LampOn");
        lampOn = lampOn || ack.ok();
        return ack;
    }
    unit::Ack LampOff() override {
        auto ack = Ack("LampOff");
        lampOn = lampOn && !ack.ok();
        return ack;
    }
    unit::Ack Run() override {
        auto ack = Ack("Run");
        if (ack.ok()) {
            shutterOpen = true;
            closeAtMs_ = clock_.MillisSinceStart() + std::int64_t{exposureTenths} * 100;
        }
        return ack;
    }
    unit::Ack Open() override {
        auto ack = Ack("Open");
        if (ack.ok()) {
            shutterOpen = true;
            closeAtMs_.reset();
        }
        return ack;
    }
    unit::Ack Close() override {
        auto ack = Ack("Close");
        if (ack.ok()) {
            shutterOpen = false;
            closeAtMs_.reset();
        }
        return ack;
    }
    unit::Ack ClearAlarm() override {
        auto ack = Ack("ClearAlarm");
        alarm = alarm && !ack.ok();
        return ack;
    }
    unit::Ack ClearCalibration() override { return Ack("ClearCalibration"); }
    unit::Ack Unlock(int) override { return Ack("Unlock"); }
    unit::Ack AnnounceProfile(int) override { return Ack("AnnounceProfile"); }
    unit::Ack StoreStep(const link::StepRecord&) override { return Ack("StoreStep"); }
    unit::Ack ClearProfile() override { return Ack("ClearProfile"); }
    unit::Result<std::int32_t> BoardRevision() override { return Value("BoardRevision", 23); }
    unit::Result<std::int32_t> IoRevision() override { return Value("IoRevision", 11); }
    unit::Result<std::int32_t> LampCompatibility() override {
        return Value("LampCompatibility", 200);
    }
    unit::Ack SetLampCompatibility(int) override { return Ack("SetLampCompatibility"); }
    unit::Result<std::int32_t> PlcMode() override { return Value("PlcMode", 0); }
    unit::Ack SetPlcMode(int) override { return Ack("SetPlcMode"); }

  private:
    // The status word now; a timed exposure closes its shutter at its end.
    int Word() {
        if (forcedWord) {
            return *forcedWord;
        }
        if (closeAtMs_ && clock_.MillisSinceStart() >= *closeAtMs_) {
            shutterOpen = false;
            closeAtMs_.reset();
        }
        int word = 0;
        word |= alarm ? 1 : 0;
        word |= lampOn ? 2 | 16 : 0;  // lit and warm at once
        word |= shutterOpen ? 4 : 0;
        word |= calibrated ? 64 : 0;
        return word;
    }

    // The refusal this call meets, if any; notes the call.
    std::optional<unit::Refusal> Refused(const std::string& name) {
        calls.push_back(name);
        if (silent) {
            return unit::Refusal::NoAnswer;
        }
        if (const auto it = refuseNext.find(name); it != refuseNext.end()) {
            const unit::Refusal refusal = it->second;
            refuseNext.erase(it);
            return refusal;
        }
        return std::nullopt;
    }
    unit::Ack Ack(const std::string& name) {
        if (const auto refusal = Refused(name)) {
            return unit::Ack::Refused(*refusal, {});
        }
        return unit::Ack::Ok({}, "Received");
    }
    template <typename T>
    unit::Result<T> Value(const std::string& name, T value) {
        if (const auto refusal = Refused(name)) {
            return unit::Result<T>::Refused(*refusal, {});
        }
        return unit::Result<T>::Ok(value, {});
    }
    template <typename T>
    unit::Ack Set(const std::string& name, T& held, T value, T low, T high) {
        if (value < low || value > high) {
            calls.push_back(name);
            return unit::Ack::Refused(unit::Refusal::OutOfRange, "Invalid");
        }
        auto ack = Ack(name);
        if (ack.ok()) {
            held = value;
        }
        return ack;
    }

    const Clock& clock_;
    std::optional<std::int64_t> closeAtMs_;
};

}  // namespace haldra::testing
