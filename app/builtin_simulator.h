// A simulated unit started with the panel, so the program can be tried
// without hardware: it appears as a COM port of the device-map folder for
// as long as the program runs.
#pragma once

#include <memory>
#include <string>

namespace haldra::sim {
class Simulator;
}

namespace haldra::app {

class BuiltinSimulator {
  public:
    BuiltinSimulator();
    ~BuiltinSimulator();
    BuiltinSimulator(const BuiltinSimulator&) = delete;
    BuiltinSimulator& operator=(const BuiltinSimulator&) = delete;

    // Starts the unit on a free COM number (99 and up); false with the
    // reason in error when that fails.
    bool Start(std::string& error);
    int comNumber() const { return comNumber_; }

  private:
    std::unique_ptr<sim::Simulator> simulator_;
    int comNumber_ = 0;
};

}  // namespace haldra::app
