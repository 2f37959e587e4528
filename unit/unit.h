// The unit's operations as typed calls: each call is one exchange over the
// link, and its answer comes back as the value asked for or as the reason
// the unit (or the line) refused it, never as a raw exchange code. The
// command texts stay in the link's vocabulary; this layer only knows which
// answer means the unit did what it was asked. No Qt, so that the run
// engine, the Rampline window and the Administrator window share it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "link/exchange.h"
#include "link/step_record.h"
#include "unit/unit_status.h"

namespace haldra::unit {

// Why a call did not give what it asked for.
enum class Refusal : std::uint8_t {
    OutOfRange,        // "Invalid": the unit does not take the value
    NeedsCalibration,  // "Need CAL"
    Error,             // "Err": a command the unit (or this model of it) does not do
    Exposing,          // "EXP": busy with an exposure, try again later
    NoAnswer,          // the line stayed silent, even after the repeat
    NotSent,           // the command could not go on the wire as asked; the unit heard nothing
    Unexpected,        // an answer, but not the one this call expects
};

// A short name for logs and test output ("out of range", "no answer").
std::string_view RefusalName(Refusal refusal);

// What an accepted command without a value gives.
struct Accepted {
    bool operator==(const Accepted&) const = default;
};

// The value of an accepted call or the refusal, with the unit's reply text
// either way (empty when nothing was answered), for messages that quote it.
template <typename T>
class Result {
  public:
    static Result Ok(T value, std::string reply) {
        return Result(std::move(value), Refusal::Unexpected, true, std::move(reply));
    }
    static Result Refused(Refusal refusal, std::string reply) {
        return Result(T{}, refusal, false, std::move(reply));
    }

    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    // The value; a default one when refused.
    const T& value() const { return value_; }
    const T& operator*() const { return value_; }
    const T* operator->() const { return &value_; }
    // Meaningful only when refused.
    Refusal refusal() const { return refusal_; }
    bool RefusedWith(Refusal refusal) const { return !ok_ && refusal_ == refusal; }
    // The line went silent: the caller's cue that the unit is gone.
    bool noAnswer() const { return RefusedWith(Refusal::NoAnswer); }
    const std::string& reply() const { return reply_; }

  private:
    Result(T value, Refusal refusal, bool ok, std::string reply)
        : value_(std::move(value)), refusal_(refusal), ok_(ok), reply_(std::move(reply)) {}

    T value_;
    Refusal refusal_;
    bool ok_;
    std::string reply_;
};

using Ack = Result<Accepted>;

// What "GLH" tells: the lamp's hours, and in its top bit the lamp type.
struct LampHoursReading {
    std::int32_t word = 0;  // as the unit sent it
    std::int32_t hours = 0;
    bool standardLamp = false;  // otherwise a surface-curing lamp
    bool operator==(const LampHoursReading&) const = default;
};

// The unit's operations. LinkUnit makes them exchanges over the link; a
// test puts a double in its place.
class Unit {
  public:
    virtual ~Unit() = default;

    // The session: "CONN" is accepted with "Ready", "LOC" and "ULOC" (the
    // front panel's lock-out on and off) with "Received", "DCON" with
    // "Closed".
    virtual Ack Connect() = 0;
    virtual Ack Local() = 0;
    virtual Ack Unlocal() = 0;
    virtual Ack Disconnect() = 0;

    // "GUS": the status word, read into its fields.
    virtual Result<UnitStatus> Status() = 0;

    // Set-ups, each accepted with "Received".
    virtual Ack SetExposureTime(std::int32_t tenths) = 0;
    virtual Ack SetIrisLevel(int percent) = 0;
    virtual Ack SetPowerSetpoint(double watts) = 0;
    virtual Ack SetIrradianceSetpoint(double wcm2) = 0;

    // Readings, each the number at the start of the unit's reply. Set
    // points, output and light guide as the unit states them, before any
    // conversion the view makes.
    virtual Result<std::int32_t> ExposureTime() = 0;  // tenths of a second
    virtual Result<std::int32_t> IrisLevel() = 0;     // percent
    virtual Result<double> PowerSetpoint() = 0;       // W
    virtual Result<double> IrradianceSetpoint() = 0;  // W/cm²
    virtual Result<double> MaxOutput() = 0;           // W/cm²
    virtual Result<double> LightGuide() = 0;          // diameter in mm
    virtual Result<double> Intensity() = 0;           // W/cm²; NeedsCalibration when relative
    virtual Result<LampHoursReading> LampHours() = 0;
    // "CLH": the counter the calibration's age is worked out from.
    virtual Result<std::int32_t> CalibrationCounter() = 0;

    // The lamp, the shutter and the alarm, each accepted with "Received".
    virtual Ack LampOn() = 0;
    virtual Ack LampOff() = 0;
    virtual Ack Run() = 0;  // a timed exposure of the set exposure time
    virtual Ack Open() = 0;
    virtual Ack Close() = 0;
    virtual Ack ClearAlarm() = 0;
    virtual Ack ClearCalibration() = 0;

    // A profile run begins (true) or ends: until it ends, its steps' times
    // and intensities are the run's, not settings of their own, and are
    // sent for whoever may run the profile. Nothing goes to the unit.
    virtual void ProfileRunning(bool running) { (void)running; }

    // The profile commands: unlocked first with the four-digit code (a
    // code outside 0 to 9999 is NotSent: other digits must never go out),
    // then the step count, one record per step, or the stored profile
    // cleared. Each accepted with "Received".
    virtual Ack Unlock(int code) = 0;
    virtual Ack AnnounceProfile(int steps) = 0;
    virtual Ack StoreStep(const link::StepRecord& record) = 0;
    virtual Ack ClearProfile() = 0;

    // Firmware revisions in tenths ("VEB" the integrated board, "VIO" the
    // I/O board).
    virtual Result<std::int32_t> BoardRevision() = 0;
    virtual Result<std::int32_t> IoRevision() = 0;
    // "GLT": the lamp type letter's code with the compatibility bit.
    virtual Result<std::int32_t> LampCompatibility() = 0;
    // "UCS": the word LampCompatibilityWord makes of it.
    virtual Ack SetLampCompatibility(int word) = 0;
    // "GPM": 0 pulsed, otherwise level; Error on a unit without the PLC
    // function.
    virtual Result<std::int32_t> PlcMode() = 0;
    virtual Ack SetPlcMode(int mode) = 0;
};

// The unit over the link: each call is one exchange.
class LinkUnit final : public Unit {
  public:
    // link must outlive the unit; the unit keeps nothing of its own, so
    // any number of them may share one link.
    explicit LinkUnit(link::CommandExchange& link) : link_(link) {}

    Ack Connect() override;
    Ack Local() override;
    Ack Unlocal() override;
    Ack Disconnect() override;
    Result<UnitStatus> Status() override;
    Ack SetExposureTime(std::int32_t tenths) override;
    Ack SetIrisLevel(int percent) override;
    Ack SetPowerSetpoint(double watts) override;
    Ack SetIrradianceSetpoint(double wcm2) override;
    Result<std::int32_t> ExposureTime() override;
    Result<std::int32_t> IrisLevel() override;
    Result<double> PowerSetpoint() override;
    Result<double> IrradianceSetpoint() override;
    Result<double> MaxOutput() override;
    Result<double> LightGuide() override;
    Result<double> Intensity() override;
    Result<LampHoursReading> LampHours() override;
    Result<std::int32_t> CalibrationCounter() override;
    Ack LampOn() override;
    Ack LampOff() override;
    Ack Run() override;
    Ack Open() override;
    Ack Close() override;
    Ack ClearAlarm() override;
    Ack ClearCalibration() override;
    Ack Unlock(int code) override;
    Ack AnnounceProfile(int steps) override;
    Ack StoreStep(const link::StepRecord& record) override;
    Ack ClearProfile() override;
    Result<std::int32_t> BoardRevision() override;
    Result<std::int32_t> IoRevision() override;
    Result<std::int32_t> LampCompatibility() override;
    Ack SetLampCompatibility(int word) override;
    Result<std::int32_t> PlcMode() override;
    Ack SetPlcMode(int mode) override;

  private:
    // The command, accepted when the unit answers with accepted.
    Ack Command(std::string_view command, link::ExchangeStatus accepted = link::StatusReceived);
    // The number at the start of a data answer, read by read.
    template <typename T>
    Result<T> Value(std::string_view command, T (*read)(std::string_view));
    Result<std::int32_t> Integer(std::string_view command);
    Result<double> Number(std::string_view command);

    link::CommandExchange& link_;
};

}  // namespace haldra::unit
