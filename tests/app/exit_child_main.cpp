// A panel that drives itself into an exposure and then waits to be ended
// by a signal, as an operator's program would be: the real application
// object with its real signal handling. Its argument says which exposure:
// "rampline" (a profile run) or "timed" (the main window's timed exposure).
// The unit is COM5 of the device-map folder; the test watches it.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <string>

#include "app/application.h"
#include "app/main_window.h"
#include "panel/control_ids.h"
#include "platform/ui/message_box.h"
#include "profiles/rampline_ids.h"
#include "profiles/rampline_window.h"

namespace {

using haldra::app::MainWindow;
namespace id = haldra::panel::id;

template <class Window>
Window* TopLevel() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = dynamic_cast<Window*>(widget); window && window->isVisible()) {
            return window;
        }
    }
    return nullptr;
}

void Click(haldra::ui::DialogWindow& window, int control) {
    if (auto* button = qobject_cast<QAbstractButton*>(window.Item(control));
        button && button->isEnabled()) {
        button->click();
    }
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName("haldra-control-panel");  // its settings
    // A box would wait for an operator who is not there: it is told on
    // standard error and answered.
    haldra::ui::SetMessageBoxResponder([](const haldra::ui::MessageBoxCall& call) {
        std::fprintf(stderr, "box: %s\n", call.text.c_str());
        return haldra::ui::ClosedBoxAnswer(call.buttons);
    });
    const bool rampline = argc > 1 && std::string(argv[1]) == "rampline";
    // Each step waits for the last one to show; nothing here blocks.
    QTimer driver;
    int step = 0;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        MainWindow* main = TopLevel<MainWindow>();
        if (!main) {
            return;
        }
        switch (step) {
            case 0:
                for (int i = 0; i < main->state().ports.portCount; ++i) {
                    if (main->state().ports.portTable[static_cast<std::size_t>(i)] == 5) {
                        main->ComboSetCurSel(id::PortList, i);
                    }
                }
                Click(*main, id::Connect);
                step = 1;
                break;
            case 1:
                if (main->state().connected) {
                    Click(*main, id::LampOn);
                    step = 2;
                }
                break;
            case 2:
                if (main->IsItemEnabled(id::OpenShutter)) {
                    if (rampline) {
                        main->MenuItem(id::MenuRampline)->trigger();
                    } else {
                        main->CheckItem(id::ExposureTimer, true);
                        Click(*main, id::OpenShutter);
                    }
                    step = 3;
                }
                break;
            case 3:
                if (auto* window = TopLevel<haldra::profiles::RamplineWindow>()) {
                    Click(*window, haldra::profiles::id::Start);
                    step = 4;
                }
                break;
            default:
                break;
        }
    });
    driver.start(50);
    return haldra::app::Application().InitInstance({});
}
