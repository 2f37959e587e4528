/*
 * Picks the first COM number from 99 to 127 that no live port-map entry uses, then starts the
 * simulator. comNumber_ is set only after both steps succeed, so on failure it stays 0 and no
 * simulator port is listed. The destructor stops a simulator that started.
 */
#include "app/builtin_simulator.h"

#include <filesystem>
#include <system_error>

#include "link/port_map.h"
#include "sim/simulator.h"

namespace haldra::app {

namespace fs = std::filesystem;

namespace {
constexpr int kFirstSimulatorPort = 99;
constexpr int kLastListablePort = 127;

// The no-throw form of exists is used. On an error it gives false, so an entry that cannot be
// checked counts as free.
bool PortNumberInUse(int number) {
    const std::string name = "COM" + std::to_string(number);
    for (const auto& entry : link::ScanPortMap()) {
        std::error_code error;
        // A link left behind by a program that did not end cleanly points
        // nowhere; its number is free again.
        if (entry.name == name && fs::exists(entry.device, error)) {
            return true;
        }
    }
    return false;
}
}  // namespace

BuiltinSimulator::BuiltinSimulator() = default;

BuiltinSimulator::~BuiltinSimulator() {
    if (simulator_) {
        simulator_->Stop();
    }
}

bool BuiltinSimulator::Start(std::string& error) {
    int number = kFirstSimulatorPort;
    while (number <= kLastListablePort && PortNumberInUse(number)) {
        ++number;
    }
    if (number > kLastListablePort) {
        error = "no free COM number for the simulator";
        return false;
    }
    simulator_ = std::make_unique<sim::Simulator>();
    if (!simulator_->Start(error)) {
        // Resetting on failure makes device() return empty and keeps the destructor from stopping
        // a simulator that never ran.
        simulator_.reset();
        return false;
    }
    comNumber_ = number;
    return true;
}

std::string BuiltinSimulator::device() const {
    return simulator_ ? simulator_->slavePath() : std::string();
}

}  // namespace haldra::app
