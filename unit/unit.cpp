#include "unit/unit.h"

#include "link/commands.h"
#include "link/number_text.h"

namespace haldra::unit {

namespace {

// The refusal an exchange status stands for when it is not the answer the
// call expects; Unexpected for any other answer.
Refusal RefusalOf(link::ExchangeStatus status) {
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
    if (status == link::StatusNoResponse || status == link::StatusNotSent) {
        return {};
    }
    return link.replyText();
}

}  // namespace

std::string_view RefusalName(Refusal refusal) {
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

Ack Unit::Command(std::string_view command) {
    const link::ExchangeStatus status = link_.SendCommand(command);
    std::string reply = ReplyOf(status, link_);
    if (status == link::StatusReceived) {
        return Ack::Ok({}, std::move(reply));
    }
    return Ack::Refused(RefusalOf(status), std::move(reply));
}

Result<std::int32_t> Unit::Integer(std::string_view command) {
    const link::ExchangeStatus status = link_.SendCommand(command);
    std::string reply = ReplyOf(status, link_);
    if (status == link::StatusData) {
        const std::int32_t value = link::IntegerReply(reply);
        return Result<std::int32_t>::Ok(value, std::move(reply));
    }
    return Result<std::int32_t>::Refused(RefusalOf(status), std::move(reply));
}

Result<UnitStatus> Unit::Status() {
    const auto word = Integer(link::cmd::kGetStatus);
    if (!word) {
        return Result<UnitStatus>::Refused(word.refusal(), word.reply());
    }
    return Result<UnitStatus>::Ok(UnitStatus::FromWord(*word), word.reply());
}

Ack Unit::SetExposureTime(std::int32_t tenths) {
    return Command(link::cmd::SetExposureTime(tenths));
}

Ack Unit::SetIrisLevel(int percent) {
    return Command(link::cmd::SetIrisLevel(percent));
}

Ack Unit::SetPowerSetpoint(double watts) {
    return Command(link::cmd::SetPowerSetpoint(watts));
}

Ack Unit::SetIrradianceSetpoint(double wcm2) {
    return Command(link::cmd::SetIrradianceSetpoint(wcm2));
}

Ack Unit::Run() {
    return Command(link::cmd::kRunExposure);
}

Ack Unit::Open() {
    return Command(link::cmd::kOpenShutter);
}

Ack Unit::Close() {
    return Command(link::cmd::kCloseShutter);
}

Ack Unit::ClearAlarm() {
    return Command(link::cmd::kClearAlarm);
}

Ack Unit::Unlock(int code) {
    const auto command = link::cmd::Unlock(code);
    if (!command) {
        return Ack::Refused(Refusal::NotSent, {});
    }
    return Command(*command);
}

Ack Unit::AnnounceProfile(int steps) {
    return Command(link::cmd::AnnounceProfile(steps));
}

Ack Unit::StoreStep(const link::StepRecord& record) {
    return Command(link::EncodeStepRecord(record));
}

Ack Unit::ClearProfile() {
    return Command(link::cmd::kClearProfile);
}

Result<std::int32_t> Unit::BoardRevision() {
    return Integer(link::cmd::kGetBoardRevision);
}

Result<std::int32_t> Unit::IoRevision() {
    return Integer(link::cmd::kGetIoRevision);
}

Result<std::int32_t> Unit::LampCompatibility() {
    return Integer(link::cmd::kGetLampCompatibility);
}

Ack Unit::SetLampCompatibility(int word) {
    return Command(link::cmd::SetLampCompatibility(word));
}

Result<std::int32_t> Unit::PlcMode() {
    return Integer(link::cmd::kGetPlcMode);
}

Ack Unit::SetPlcMode(int mode) {
    return Command(link::cmd::SetPlcMode(mode));
}

}  // namespace haldra::unit
