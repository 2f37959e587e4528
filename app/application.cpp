#include "app/application.h"

#include <cstdio>
#include <string>

#include "app/builtin_simulator.h"
#include "app/main_window.h"
#include "app/quit_signals.h"
#include "platform/ui/settings.h"

namespace haldra::app {

void EndOnSignal(MainWindow& dialog) {
    if (dialog.port().isOpen()) {
        dialog.port().ClosePort();
    }
    ui::EndAllWindows(ui::IdCancel);
}

int Application::InitInstance(const StartOptions& options) {
    BuiltinSimulator simulator;
    if (options.withSimulator) {
        std::string error;
        if (!simulator.Start(error)) {
            std::fprintf(stderr, "haldra-control-panel: simulator not started: %s\n",
                         error.c_str());
        }
    }
    ui::Settings settings;
    MainWindow dialog(settings);
    mainDialog = &dialog;
    const QuitOnSignals quit([&dialog] { EndOnSignal(dialog); });
    if (simulator.comNumber() != 0) {
        dialog.AddSimulatorPort(simulator.comNumber(), simulator.device());
    }
    dialog.DoModal();
    mainDialog = nullptr;
    settings.Sync();
    return 0;
}

}  // namespace haldra::app
