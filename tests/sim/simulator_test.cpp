#include "sim/simulator.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace haldra::sim {
namespace {

// Whether the tty at path still refuses a second opener, as seen through a
// fresh descriptor (root may open it anyway; others wait for the flag to go).
bool StillExclusive(const std::string& path) {
    const int probe = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (probe < 0) {
        return true;
    }
    int exclusive = 1;
    ::ioctl(probe, TIOCGEXCL, &exclusive);
    ::close(probe);
    return exclusive != 0;
}

TEST(SimulatorTest, ExclusiveOpenEndsWhenTheClientClosesTheSlave) {
    Simulator simulator;
    std::string error;
    ASSERT_TRUE(simulator.Start(error)) << error;
    const std::string slave = simulator.slavePath();

    const int client = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(client, 0);
    ASSERT_EQ(::ioctl(client, TIOCEXCL), 0);
    ::close(client);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (StillExclusive(slave) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(StillExclusive(slave));
}

}  // namespace
}  // namespace haldra::sim
