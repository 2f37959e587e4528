// The run's unit over the link hands the run engine, for every answer, the
// status a bare exchange of the same command gives: the engine decides by
// it, so a typed call in between must not change what the run does.
#include "profiles/link_run_unit.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "link/commands.h"
#include "link/exchange.h"
#include "link/serial_port.h"
#include "sim/simulator.h"

namespace haldra::profiles {
namespace {

// Builds the real stack on the simulator's pseudo-terminal: the port, the exchange over it, the
// typed unit, and the run's unit over that.
TEST(LinkRunUnitTest, EachAnswerReachesTheEngineAsTheExchangeClassifiesIt) {
    sim::Simulator simulator;
    std::string error;
    ASSERT_TRUE(simulator.Start(error)) << error;
    link::SerialPort port;
    ASSERT_TRUE(port.OpenPort(simulator.slavePath()));
    ASSERT_TRUE(port.ConfigurePort() && port.SetPortTimeouts() && port.PurgePort());
    link::CommandExchange exchange{port};
    unit::LinkUnit typed(exchange);
    LinkRunUnit unit(typed);

    // Starts at -1 so the check at the end shows that Status wrote the number the unit answered.
    int word = -1;
    const struct {
        const char* what;
        std::function<link::ExchangeStatus()> call;
        // Power 150 and irradiance 25 must go out as setpoints 1.5 and 0.25, the value over 100,
        // while the level goes out as given.
        std::string command;
    } calls[] = {
        {"level", [&] { return unit.SetIntensity(IntensityLevel, 40); },
         link::cmd::SetIrisLevel(40)},
        {"power", [&] { return unit.SetIntensity(IntensityPower, 150); },
         link::cmd::SetPowerSetpoint(1.5)},
        {"irradiance", [&] { return unit.SetIntensity(IntensityIrradiance, 25); },
         link::cmd::SetIrradianceSetpoint(0.25)},
        {"exposure time", [&] { return unit.SetExposureTime(57); }, link::cmd::SetExposureTime(57)},
        {"run", [&] { return unit.Run(); }, link::cmd::kRunExposure},
        {"status", [&] { return unit.Status(word); }, link::cmd::kGetStatus},
        {"close", [&] { return unit.CloseShutter(); }, link::cmd::kCloseShutter},
        {"clear alarm", [&] { return unit.ClearAlarm(); }, link::cmd::kClearAlarm},
    };
    // Every reply meets every call, nine replies by eight calls, so each pairing is compared.
    for (const char* reply :
         {"Received", "READY", "CLOSED", "Need CAL", "Err", "Invalid", "EXP", "Done", "71"}) {
        for (const auto& c : calls) {
            // The typed call uses up the forced reply, so it is forced again before the bare
            // exchange.
            simulator.ForceReplies(reply, 1);
            const link::ExchangeStatus got = c.call();
            EXPECT_EQ(simulator.ReceivedCommands().back(), c.command) << c.what;
            simulator.ForceReplies(reply, 1);
            EXPECT_EQ(got, exchange.SendCommand(c.command)) << c.what << " answered " << reply;
        }
    }
    // Beyond the status, a numeric answer must come back as StatusData with its number parsed into
    // word.
    simulator.ForceReplies("71", 1);
    ASSERT_EQ(unit.Status(word), link::StatusData);
    EXPECT_EQ(word, 71);

    // A silent unit gives no reply to classify, and the run must see StatusNoResponse.
    simulator.SetSilent(true);
    EXPECT_EQ(unit.Run(), link::StatusNoResponse);
}

}  // namespace
}  // namespace haldra::profiles
