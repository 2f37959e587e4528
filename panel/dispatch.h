// The main window's action queue: controls and the poll timer only record
// what is wanted; the idle dispatcher runs it, and a worker that finds the
// unit silent tears the connection down.
#pragma once

#include <cstdint>
#include <optional>

#include "panel/worker_base.h"

namespace haldra::panel {

// Results of the connect and disconnect operations, in the codes the
// exchange uses for an answer and for silence.
inline constexpr int kOperationSucceeded = link::StatusData;
inline constexpr int kOperationFailed = link::StatusNoResponse;

class Dispatcher : public WorkerBase {
  public:
    Dispatcher(ControlPanel& panel, PanelContext& context) : WorkerBase(panel, context) {}

    // A button click: ignored while an action is queued or running.
    void QueueAction(std::uint8_t code);
    // A menu item that talks to the unit (mode switches, sub-windows).
    void QueueMenuAction(std::uint8_t code);
    // Runs once after each burst of messages of the main window's loop.
    void IdleDispatcher();
    void PollTimerTick();

    void ResetPanel();
    // mode 0 greys the session items of the "Menu" popup, mode 1 offers
    // the other set point mode and the Rampline window.
    void EnableSessionMenu(int mode);

  private:
    // Result of the worker for code, or nothing for a code with no worker.
    std::optional<bool> RunWorker(std::uint8_t code);
    void FailureTeardown();
};

}  // namespace haldra::panel
