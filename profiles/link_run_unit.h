// The run's unit over the link: each call is one command and its reply.
#pragma once

#include "link/exchange.h"
#include "profiles/run_engine.h"

namespace haldra::profiles {

class LinkRunUnit final : public RunUnit {
  public:
    explicit LinkRunUnit(link::CommandExchange& link) : link_(link) {}

    link::ExchangeStatus SetIntensity(IntensityMode mode, std::int32_t intensity) override;
    link::ExchangeStatus SetExposureTime(std::int32_t tenths) override;
    link::ExchangeStatus Run() override;
    link::ExchangeStatus Status(int& word) override;
    link::ExchangeStatus CloseShutter() override;
    link::ExchangeStatus ClearAlarm() override;

  private:
    link::CommandExchange& link_;
};

}  // namespace haldra::profiles
