// The main window's action queue: controls and the poll timer only record
// what is wanted; the idle dispatcher runs it, and a worker that finds the
// unit silent tears the connection down. The top part: it runs every other.
#pragma once

#include <cstdint>
#include <optional>

#include "panel/connection.h"
#include "panel/iris_exposure.h"
#include "panel/lamp_shutter.h"
#include "panel/setpoints.h"
#include "panel/status_poll.h"
#include "panel/worker_base.h"

namespace haldra::panel {

class Dispatcher : public WorkerBase {
  public:
    Dispatcher(PanelContext& context, LampShutter& lamp, Setpoints& setpoints, IrisExposure& iris,
               StatusPoll& statusPoll, Connection& connection)
        : WorkerBase(context),
          lamp_(lamp),
          setpoints_(setpoints),
          iris_(iris),
          statusPoll_(statusPoll),
          connection_(connection) {}

    // A button click: ignored while an action is queued or running.
    using WorkerBase::QueueAction;
    // A menu item that talks to the unit (mode switches, sub-windows).
    void QueueMenuAction(std::uint8_t code);
    // Runs once after each burst of messages of the main window's loop.
    void IdleDispatcher();
    void PollTimerTick();

  private:
    // Result of the worker for code, or nothing for a code with no worker.
    std::optional<bool> RunWorker(std::uint8_t code);
    void FailureTeardown();

    LampShutter& lamp_;
    Setpoints& setpoints_;
    IrisExposure& iris_;
    StatusPoll& statusPoll_;
    Connection& connection_;
};

}  // namespace haldra::panel
