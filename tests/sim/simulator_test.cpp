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

TEST(SimulatorTest, ExclusiveOpenLastsUntilItsHolderClosesTheSlave) {
    Simulator simulator;
    std::string error;
    ASSERT_TRUE(simulator.Start(error)) << error;
    const std::string slave = simulator.slavePath();

    // Another client (one that opened first, or root) comes and goes while
    // the holder has the device to itself.
    const int other = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
    const int holder = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::ioctl(holder, TIOCEXCL), 0);
    ::close(other);
    const auto held = [holder] {
        int exclusive = 0;
        return ::ioctl(holder, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
    };
    const auto watchUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (held() && std::chrono::steady_clock::now() < watchUntil) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(held()) << "another client's close ended the holder's claim";

    ::close(holder);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (StillExclusive(slave) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(StillExclusive(slave));
}

}  // namespace
}  // namespace haldra::sim
