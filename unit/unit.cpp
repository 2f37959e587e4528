/*
 * Turns each Unit call into one exchange over the link and sorts the exchange's status into either
 * a value or a Refusal. Every call takes one of two paths. Command sends a text and counts the
 * call accepted only when the status equals the one it expects, which is Received unless given.
 * Value accepts only a data answer and reads the number at the start of the reply with the given
 * reader. Lamp hours and status build on Integer and pass its refusal and reply through unchanged.
 * LinkUnit keeps no state besides the link, so the order of calls is the caller's.
 */
#include "unit/unit.h"

#include "link/commands.h"
#include "link/number_text.h"

namespace haldra::unit {

namespace {

// The refusal an exchange status stands for when it is not the answer the
// call expects; Unexpected for any other answer.
Refusal RefusalOf(link::ExchangeStatus status) {
    // Each status that stands for a refusal has its own case. Any other status falls to
    // Unexpected, including an answer that a different call would accept, such as Ready where
    // Received was expected.
    switch (status) {
        case link::StatusInvalid:
            return Refusal::OutOfRange;
        case link::StatusNeedCal:
            return Refusal::NeedsCalibration;
        case link::StatusErr:
            return Refusal::Error;
        case link::StatusExp:
            return Refusal::Exposing;
        case link::StatusNoResponse:
            return Refusal::NoAnswer;
        case link::StatusNotSent:
            return Refusal::NotSent;
        default:
            return Refusal::Unexpected;
    }
}

// The exchange's reply text is left over from an earlier one when nothing
// was answered, so it is taken only from an answer.
std::string ReplyOf(link::ExchangeStatus status, const link::CommandExchange& link) {
    // For silence or an unsent command the reply is empty, so a message never quotes the text of
    // an earlier exchange.
    if (status == link::StatusNoResponse || status == link::StatusNotSent) {
        return {};
    }
    return link.replyText();
}

}  // namespace

std::string_view RefusalName(Refusal refusal) {
    // Unexpected breaks out of the switch to share the closing return, which also covers any value
    // outside the enum.
    switch (refusal) {
        case Refusal::OutOfRange:
            return "out of range";
        case Refusal::NeedsCalibration:
            return "needs calibration";
        case Refusal::Error:
            return "error";
        case Refusal::Exposing:
            return "exposing";
        case Refusal::NoAnswer:
            return "no answer";
        case Refusal::NotSent:
            return "not sent";
        case Refusal::Unexpected:
            break;
    }
    return "unexpected answer";
}

// The reply is taken before the status is compared, so accepted and refused calls both carry the
// unit's words. For example, Connect expects Ready, so a Received answer to CONN comes back
// refused as Unexpected.
Ack LinkUnit::Command(std::string_view command, link::ExchangeStatus accepted) {
    const link::ExchangeStatus status = link_.SendCommand(command);
    std::string reply = ReplyOf(status, link_);
    if (status == accepted) {
        return Ack::Ok({}, std::move(reply));
    }
    return Ack::Refused(RefusalOf(status), std::move(reply));
}

// Only StatusData counts as a value, and read parses it from the reply. Received or any other
// non-data answer becomes a refusal, and nothing is read.
template <typename T>
Result<T> LinkUnit::Value(std::string_view command, T (*read)(std::string_view)) {
    const link::ExchangeStatus status = link_.SendCommand(command);
    std::string reply = ReplyOf(status, link_);
    if (status == link::StatusData) {
        const T value = read(reply);
        return Result<T>::Ok(value, std::move(reply));
    }
    return Result<T>::Refused(RefusalOf(status), std::move(reply));
}

Result<std::int32_t> LinkUnit::Integer(std::string_view command) {
    return Value(command, &link::IntegerReply);
}

Result<double> LinkUnit::Number(std::string_view command) {
    return Value(command, &link::NumberReply);
}

Ack LinkUnit::Connect() {
    // Connect and Disconnect are the only commands here that expect an answer other than Received:
    // Ready and Closed respectively.
    return Command(link::cmd::kConnect, link::StatusReady);
}

Ack LinkUnit::Local() {
    return Command(link::cmd::kLocal);
}

Ack LinkUnit::Unlocal() {
    return Command(link::cmd::kUnlocal);
}

Ack LinkUnit::Disconnect() {
    return Command(link::cmd::kDisconnect, link::StatusClosed);
}

Result<std::int32_t> LinkUnit::ExposureTime() {
    return Integer(link::cmd::kGetExposureTime);
}

Result<std::int32_t> LinkUnit::IrisLevel() {
    return Integer(link::cmd::kGetIrisLevel);
}

Result<double> LinkUnit::PowerSetpoint() {
    return Number(link::cmd::kGetPowerSetpoint);
}

Result<double> LinkUnit::IrradianceSetpoint() {
    return Number(link::cmd::kGetIrradianceSetpoint);
}

Result<double> LinkUnit::MaxOutput() {
    return Number(link::cmd::kGetMaxOutput);
}

Result<double> LinkUnit::LightGuide() {
    return Number(link::cmd::kGetLightGuide);
}

Result<double> LinkUnit::Intensity() {
    return Number(link::cmd::kGetIntensity);
}

Result<LampHoursReading> LinkUnit::LampHours() {
    // The word is split in two: hours are the bits under kLampHoursMask, and standardLamp is
    // whether kStandardLampBit is set. The raw word is kept as well. A refused read passes its
    // refusal and reply on, with a default reading.
    const auto word = Integer(link::cmd::kGetLampHours);
    if (!word) {
        return Result<LampHoursReading>::Refused(word.refusal(), word.reply());
    }
    LampHoursReading reading;
    reading.word = *word;
    reading.hours = *word & link::cmd::kLampHoursMask;
    reading.standardLamp = (*word & link::cmd::kStandardLampBit) != 0;
    return Result<LampHoursReading>::Ok(reading, word.reply());
}

Result<std::int32_t> LinkUnit::CalibrationCounter() {
    return Integer(link::cmd::kGetCalibrationHours);
}

Ack LinkUnit::LampOn() {
    return Command(link::cmd::kLampOn);
}

Ack LinkUnit::LampOff() {
    return Command(link::cmd::kLampOff);
}

Ack LinkUnit::ClearCalibration() {
    return Command(link::cmd::kClearCalibration);
}

Result<UnitStatus> LinkUnit::Status() {
    // UnitStatus::FromWord decodes the integer into fields. Refusal and reply pass through here as
    // they do for lamp hours.
    const auto word = Integer(link::cmd::kGetStatus);
    if (!word) {
        return Result<UnitStatus>::Refused(word.refusal(), word.reply());
    }
    return Result<UnitStatus>::Ok(UnitStatus::FromWord(*word), word.reply());
}

Ack LinkUnit::SetExposureTime(std::int32_t tenths) {
    return Command(link::cmd::SetExposureTime(tenths));
}

Ack LinkUnit::SetIrisLevel(int percent) {
    return Command(link::cmd::SetIrisLevel(percent));
}

Ack LinkUnit::SetPowerSetpoint(double watts) {
    return Command(link::cmd::SetPowerSetpoint(watts));
}

Ack LinkUnit::SetIrradianceSetpoint(double wcm2) {
    return Command(link::cmd::SetIrradianceSetpoint(wcm2));
}

Ack LinkUnit::Run() {
    return Command(link::cmd::kRunExposure);
}

Ack LinkUnit::Open() {
    return Command(link::cmd::kOpenShutter);
}

Ack LinkUnit::Close() {
    return Command(link::cmd::kCloseShutter);
}

Ack LinkUnit::ClearAlarm() {
    return Command(link::cmd::kClearAlarm);
}

Ack LinkUnit::Unlock(int code) {
    // link::cmd::Unlock gives no command for a code it will not send. Nothing then goes on the
    // wire, and the call is NotSent with an empty reply.
    const auto command = link::cmd::Unlock(code);
    if (!command) {
        return Ack::Refused(Refusal::NotSent, {});
    }
    return Command(*command);
}

Ack LinkUnit::AnnounceProfile(int steps) {
    return Command(link::cmd::AnnounceProfile(steps));
}

Ack LinkUnit::StoreStep(const link::StepRecord& record) {
    // link::EncodeStepRecord encodes the step record into the command text, which is accepted on
    // Received like the other profile commands.
    return Command(link::EncodeStepRecord(record));
}

Ack LinkUnit::ClearProfile() {
    return Command(link::cmd::kClearProfile);
}

Result<std::int32_t> LinkUnit::BoardRevision() {
    return Integer(link::cmd::kGetBoardRevision);
}

Result<std::int32_t> LinkUnit::IoRevision() {
    return Integer(link::cmd::kGetIoRevision);
}

Result<std::int32_t> LinkUnit::LampCompatibility() {
    return Integer(link::cmd::kGetLampCompatibility);
}

Ack LinkUnit::SetLampCompatibility(int word) {
    return Command(link::cmd::SetLampCompatibility(word));
}

Result<std::int32_t> LinkUnit::PlcMode() {
    return Integer(link::cmd::kGetPlcMode);
}

Ack LinkUnit::SetPlcMode(int mode) {
    return Command(link::cmd::SetPlcMode(mode));
}

}  // namespace haldra::unit
