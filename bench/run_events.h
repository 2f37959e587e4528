// The benchmarks of whole windows drive the application's event loop
// themselves, as the program's main loop would: it is the benchmark's
// loop, not one nested in a window's handler.
#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <functional>

namespace haldra::bench {

// Runs the application's event loop until done.
inline void RunEventsUntil(const std::function<bool()>& done) {
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
}

}  // namespace haldra::bench
