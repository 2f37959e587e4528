#include "profiles/link_run_unit.h"

#include "link/commands.h"
#include "link/number_text.h"

namespace haldra::profiles {

link::ExchangeStatus LinkRunUnit::SetIntensity(IntensityMode mode, std::int32_t intensity) {
    const double value = field::IntensityValue(mode, intensity);
    switch (mode) {
        case IntensityLevel:
            return link_.SendCommand(link::cmd::SetIrisLevel(intensity));
        case IntensityPower:
            return link_.SendCommand(link::cmd::SetPowerSetpoint(value));
        case IntensityIrradiance:
            break;
    }
    return link_.SendCommand(link::cmd::SetIrradianceSetpoint(value));
}

link::ExchangeStatus LinkRunUnit::SetExposureTime(std::int32_t tenths) {
    return link_.SendCommand(link::cmd::SetExposureTime(tenths));
}

link::ExchangeStatus LinkRunUnit::Run() {
    return link_.SendCommand(link::cmd::kRunExposure);
}

link::ExchangeStatus LinkRunUnit::Status(int& word) {
    const auto reply = link_.SendCommand(link::cmd::kGetStatus);
    if (reply == link::StatusData) {
        word = link::IntegerReply(link_.replyText());
    }
    return reply;
}

link::ExchangeStatus LinkRunUnit::CloseShutter() {
    return link_.SendCommand(link::cmd::kCloseShutter);
}

link::ExchangeStatus LinkRunUnit::ClearAlarm() {
    return link_.SendCommand(link::cmd::kClearAlarm);
}

}  // namespace haldra::profiles
