// The application object: starts the program, shows the main window until
// it closes.
#pragma once

#include <string>

namespace haldra::app {

class MainWindow;

struct StartOptions {
    bool withSimulator = false;  // add a simulated unit to the port list
    std::string tracePath;       // where to write the exchange trace; "" for none
    std::string journalPath;     // the journal file; "" for the settings' or the default
    std::string journalServer;   // the server's URL; "" for the settings' (or none)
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
