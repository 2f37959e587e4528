// The run's unit made of the unit's typed calls, each call one of them,
// its answer given back as the exchange status the run engine reads.
#pragma once

#include "profiles/run_engine.h"
#include "unit/unit.h"

namespace haldra::profiles {

class LinkRunUnit final : public RunUnit {
  public:
    // unit must outlive this one.
    explicit LinkRunUnit(unit::Unit& unit) : unit_(unit) {}

    link::ExchangeStatus SetIntensity(IntensityMode mode, std::int32_t intensity) override;
    link::ExchangeStatus SetExposureTime(std::int32_t tenths) override;
    link::ExchangeStatus Run() override;
    link::ExchangeStatus Status(int& word) override;
    link::ExchangeStatus CloseShutter() override;
    link::ExchangeStatus ClearAlarm() override;

  private:
    unit::Unit& unit_;
};

}  // namespace haldra::profiles
