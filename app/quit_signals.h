// Ctrl+C or a polite kill closes the panel the way the window would: the
// port is closed and the built-in simulator takes its port entry away.
#pragma once

#include <functional>

namespace haldra::app {

// Calls quit on the GUI thread when SIGINT or SIGTERM arrives. Needs a
// running Qt application.
void QuitOnSignals(std::function<void()> quit);

}  // namespace haldra::app
