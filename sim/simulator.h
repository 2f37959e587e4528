// A simulated unit behind a pseudo-terminal: the program (or a test) opens
// the slave path like a serial port. The server runs on its own thread and
// waits in poll(); every setter is safe to call from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/faults.h"
#include "sim/line_codec.h"
#include "sim/unit_model.h"

namespace haldra::sim {

struct SimulatorConfig {
    UnitSettings unit;
    CommandFaults commandFaults;
    LineFaults lineFaults;
    // When set, a symlink here always points at the current slave.
    std::string linkPath;
    // Called on the server thread with one line per command and reply.
    std::function<void(const std::string&)> log;
};

class Simulator {
  public:
    explicit Simulator(SimulatorConfig config = {});
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Opens the pty, makes the link and starts serving. On failure returns
    // false with the reason in error.
    bool Start(std::string& error);
    // Stops serving, closes the pty and removes the link. Idempotent.
    void Stop();
    std::string slavePath() const;

    // Command faults.
    void SetSilent(bool silent);
    void SetSilentFor(std::vector<std::string> commands);
    void ForceReplies(std::string text, int count);
    void SetTonSilent(bool silent);
    // Profile run faults (see CommandFaults).
    void SetShutterDelayMs(int delayMs);
    void SetRunErr(bool on);
    void SetIntensityExp(int count);
    void RaiseStatusBitsAfterRun(int bits, int afterMs);
    // Unit state.
    void RaiseStatusBits(int bits);
    void SetCalibrated(bool calibrated);
    // Line faults.
    void SetReplyDelayMs(int delayMs);
    // A unit busy once: the next reply is late by delayMs; the replies to
    // the frames that follow leave after it, in order.
    void SetLateOnceMs(int delayMs);
    void SetGarbage(bool on);
    void SetOverlong(bool on);
    void SetLfNoise(bool on);

    // The device vanishes: the pty is closed, so the program's open slave
    // reports hang-up and every write fails. Returns once it is closed.
    void Vanish();
    // The device comes back on a new pty; the link is re-pointed. Returns
    // the new slave path, or "" when no pty could be made.
    std::string Reappear();

    // The last kKeptCommands frames received, valid or not: text commands
    // without their check digits, binary frames as their 11 raw bytes.
    std::vector<std::string> ReceivedCommands() const;
    // Every frame received since the start.
    std::size_t FrameCount() const;
    static constexpr std::size_t kKeptCommands = 10000;
    std::vector<StoredStep> StoredProfile() const;

  private:
    using SteadyClock = std::chrono::steady_clock;
    struct PendingReply {
        SteadyClock::time_point due;
        std::string bytes;
    };
    enum class Request { None, Vanish, Reappear, Stop };

    void Serve();
    void ServeUntilStopped();
    bool OpenPty(std::string& error);
    void ClosePty();
    void ReleaseExclusiveOpen();
    bool UpdateLink(std::string& error);
    void RemoveLink();
    void RequestAndWait(Request request);
    void HandleRequest();
    void ReadInput(std::vector<std::string>& logLines);
    void HandleFrame(const ReceivedFrame& frame, std::vector<std::string>& logLines);
    void WriteDueReplies();
    int PollTimeoutMs() const;
    void Wake();

    SimulatorConfig config_;
    const SteadyClock::time_point startTime_ = SteadyClock::now();

    mutable std::mutex mutex_;  // guards everything below
    std::condition_variable requestDone_;
    Request request_ = Request::None;
    bool serving_ = false;
    UnitModel model_;
    LineFaults lineFaults_;
    std::deque<std::string> received_;
    std::size_t frameCount_ = 0;
    std::deque<PendingReply> pendingReplies_;

    // Owned by the server thread once it runs; the paths are read under the mutex.
    int masterFd_ = -1;
    int slaveKeepFd_ = -1;
    int slaveCloseFd_ = -1;  // inotify: a client closed the slave
    int wakeReadFd_ = -1;
    int wakeWriteFd_ = -1;
    std::string slavePath_;
    std::string writing_;  // bytes of due replies not yet taken by the pty
    FrameReader reader_;
    std::thread thread_;
};

}  // namespace haldra::sim
