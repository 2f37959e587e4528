#include "app/quit_signals.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <csignal>

namespace haldra::app {

namespace {
int signalPipe[2] = {-1, -1};
struct sigaction previousInt {};
struct sigaction previousTerm {};

void OnSignal(int) {
    const char byte = 1;
    // Only async-signal-safe work here: wake the GUI thread.
    (void)::write(signalPipe[1], &byte, 1);
}
}  // namespace

QuitOnSignals::QuitOnSignals(std::function<void()> quit) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) {
        return;
    }
    // A socket notifier fires in nested loops too (message boxes, file
    // dialogs, sub-windows), not only in the main window's.
    notifier_ = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                     [quit = std::move(quit)] {
                         char byte = 0;
                         (void)::read(signalPipe[0], &byte, 1);
                         quit();
                     });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, &previousInt);
    ::sigaction(SIGTERM, &action, &previousTerm);
}

QuitOnSignals::~QuitOnSignals() {
    if (!notifier_) {
        return;
    }
    ::sigaction(SIGINT, &previousInt, nullptr);
    ::sigaction(SIGTERM, &previousTerm, nullptr);
    notifier_.reset();
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
}

}  // namespace haldra::app
