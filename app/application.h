// The application object: starts the program, shows the main window until
// it closes.
#pragma once

namespace haldra::app {

struct StartOptions {
    bool withSimulator = false;  // add a simulated unit to the port list
};

class Application {
  public:
    // Returns the process exit code.
    int InitInstance(const StartOptions& options);
};

}  // namespace haldra::app
