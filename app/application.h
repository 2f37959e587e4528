// The application object: starts the program, shows the main window until
// it closes.
#pragma once

namespace haldra::app {

class MainWindow;

struct StartOptions {
    bool withSimulator = false;  // add a simulated unit to the port list
};

// SIGINT or SIGTERM: the port is closed and every window ends at once,
// whatever loop the program is in.
void EndOnSignal(MainWindow& dialog);

class Application {
  public:
    // Returns the process exit code.
    int InitInstance(const StartOptions& options);
};

}  // namespace haldra::app
