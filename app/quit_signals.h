// Ctrl+C or a polite kill ends the panel promptly, the port closed, even
// while a message box or a sub-window waits for the operator.
#pragma once

#include <functional>
#include <memory>

class QSocketNotifier;

namespace haldra::app {

// While it lives, SIGINT and SIGTERM call quit on the GUI thread from
// whatever event loop runs there; the handlers before it come back when
// it goes. One at a time; needs a running Qt application.
class QuitOnSignals {
  public:
    explicit QuitOnSignals(std::function<void()> quit);
    ~QuitOnSignals();
    QuitOnSignals(const QuitOnSignals&) = delete;
    QuitOnSignals& operator=(const QuitOnSignals&) = delete;

  private:
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace haldra::app
