// A simulated unit started with the panel, so the program can be tried
// without hardware. It lives on a pseudo-terminal that the panel lists as a
// COM port of its own; nothing is written to the device-map folder, so
// nothing is left behind however the program ends.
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
    // The pseudo-terminal to open; empty until started.
    std::string device() const;

  private:
    std::unique_ptr<sim::Simulator> simulator_;
    int comNumber_ = 0;
};

}  // namespace haldra::app
