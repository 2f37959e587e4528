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

class Unit {
  public:
    // link must outlive the unit; the unit keeps nothing of its own, so
    // any number of them may share one link.
    explicit Unit(link::CommandExchange& link) : link_(link) {}

    // "GUS": the status word, read into its fields.
    Result<UnitStatus> Status();

    // Set-ups, each accepted with "Received".
    Ack SetExposureTime(std::int32_t tenths);
    Ack SetIrisLevel(int percent);
    Ack SetPowerSetpoint(double watts);
    Ack SetIrradianceSetpoint(double wcm2);

    // The shutter and the alarm, each accepted with "Received".
    Ack Run();  // a timed exposure of the set exposure time
    Ack Open();
    Ack Close();
    Ack ClearAlarm();

    // The profile commands: unlocked first with the four-digit code (a
    // code outside 0 to 9999 is NotSent: other digits must never go out),
    // then the step count, one record per step, or the stored profile
    // cleared. Each accepted with "Received".
    Ack Unlock(int code);
    Ack AnnounceProfile(int steps);
    Ack StoreStep(const link::StepRecord& record);
    Ack ClearProfile();

    // Firmware revisions in tenths ("VEB" the integrated board, "VIO" the
    // I/O board).
    Result<std::int32_t> BoardRevision();
    Result<std::int32_t> IoRevision();
    // "GLT": the lamp type letter's code with the compatibility bit.
    Result<std::int32_t> LampCompatibility();
    // "UCS": the word LampCompatibilityWord makes of it.
    Ack SetLampCompatibility(int word);
    // "GPM": 0 pulsed, otherwise level; Error on a unit without the PLC
    // function.
    Result<std::int32_t> PlcMode();
    Ack SetPlcMode(int mode);

  private:
    Ack Command(std::string_view command);
    Result<std::int32_t> Integer(std::string_view command);

    link::CommandExchange& link_;
};

}  // namespace haldra::unit
