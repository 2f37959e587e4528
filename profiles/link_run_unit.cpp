#include "profiles/link_run_unit.h"

#include "link/frame.h"

namespace haldra::profiles {

namespace {

// The engine tells a refusal from an unexpected answer by the unit's own
// word, so an answer goes back as the status its text classifies as; only
// a silent line and a command never sent have no text to tell them by.
template <typename T>
link::ExchangeStatus AsExchangeStatus(const unit::Result<T>& result) {
    if (result.RefusedWith(unit::Refusal::NoAnswer)) {
        return link::StatusNoResponse;
    }
    if (result.RefusedWith(unit::Refusal::NotSent)) {
        return link::StatusNotSent;
    }
    return link::ClassifyText(result.reply());
}

}  // namespace

link::ExchangeStatus LinkRunUnit::SetIntensity(IntensityMode mode, std::int32_t intensity) {
    const double value = field::IntensityValue(mode, intensity);
    switch (mode) {
        case IntensityLevel:
            return AsExchangeStatus(unit_.SetIrisLevel(intensity));
        case IntensityPower:
            return AsExchangeStatus(unit_.SetPowerSetpoint(value));
        case IntensityIrradiance:
            break;
    }
    return AsExchangeStatus(unit_.SetIrradianceSetpoint(value));
}

link::ExchangeStatus LinkRunUnit::SetExposureTime(std::int32_t tenths) {
    return AsExchangeStatus(unit_.SetExposureTime(tenths));
}

link::ExchangeStatus LinkRunUnit::Run() {
    return AsExchangeStatus(unit_.Run());
}

link::ExchangeStatus LinkRunUnit::Status(int& word) {
    const auto status = unit_.Status();
    if (status) {
        word = status->word;
    }
    return AsExchangeStatus(status);
}

link::ExchangeStatus LinkRunUnit::CloseShutter() {
    return AsExchangeStatus(unit_.Close());
}

link::ExchangeStatus LinkRunUnit::ClearAlarm() {
    return AsExchangeStatus(unit_.ClearAlarm());
}

}  // namespace haldra::profiles
