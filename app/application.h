// The application object: starts the program, shows the main window until
// it closes.
#pragma once

#include <QString>
#include <functional>
#include <string>

namespace haldra::link {
class ExchangeTrace;
}
namespace haldra::ui {
class Settings;
}

namespace haldra::app {

class BuiltinSimulator;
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

  private:
    // False, with the reason on standard error, when an option names a
    // journal of its own at a station.
    static bool JournalOptionsAllowedAtStation(const StartOptions& options,
                                               const ui::Settings& settings);
    // A station's panel: its rows go to the station's journal service.
    int RunAtStation(ui::Settings& settings, BuiltinSimulator& simulator,
                     link::ExchangeTrace* trace);
    // Shows the main window until it closes; record gives it its journal.
    void RunWindow(ui::Settings& settings, BuiltinSimulator& simulator, link::ExchangeTrace* trace,
                   const std::function<void(MainWindow&)>& record);
    // Tells on standard error what end() says the journal did not take.
    void TellUnwritten(const std::function<QString()>& end);
};

}  // namespace haldra::app
