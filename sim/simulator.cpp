#include "sim/simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace haldra::sim {

namespace {

// Text as it came with other bytes as \xNN; a binary frame all in hex.
std::string Printable(std::string_view bytes, bool binary) {
    std::string text;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        char hex[8];
        if (binary) {
            std::snprintf(hex, sizeof hex, text.empty() ? "%02X" : " %02X", byte);
        } else if (byte < 0x20 || byte > 0x7E) {
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
        } else {
            text += c;
            continue;
        }
        text += hex;
    }
    return text;
}

// Whether a descriptor other than ownFd of this process has the tty at path
// open. Processes of other users are not seen unless we run as root.
bool OpenedElsewhere(const std::string& path, int ownFd) {
    namespace fs = std::filesystem;
    const fs::path ownEntry = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(ownFd);
    std::error_code error;
    for (fs::directory_iterator process("/proc", error), end; !error && process != end;
         process.increment(error)) {
        // Numbers only: "self" would show our own descriptor a second time.
        const std::string pid = process->path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::error_code fdError;
        for (fs::directory_iterator fd(process->path() / "fd", fdError); !fdError && fd != end;
             fd.increment(fdError)) {
            std::error_code linkError;
            if (fd->path() != ownEntry && fs::read_symlink(fd->path(), linkError) == path) {
                return true;
            }
        }
    }
    return false;
}

std::string Describe(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

void CloseFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

}  // namespace

Simulator::Simulator(SimulatorConfig config)
    : config_(std::move(config)), model_(config_.unit), lineFaults_(config_.lineFaults) {
    model_.faults() = config_.commandFaults;
}

Simulator::~Simulator() {
    Stop();
}

bool Simulator::Start(std::string& error) {
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = Describe("pipe2");
        return false;
    }
    wakeReadFd_ = wake[0];
    wakeWriteFd_ = wake[1];
    {
        std::lock_guard lock(mutex_);
        if (!OpenPty(error) || !UpdateLink(error)) {
            ClosePty();
            return false;
        }
        serving_ = true;
    }
    thread_ = std::thread(&Simulator::Serve, this);
    return true;
}

void Simulator::Stop() {
    if (thread_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            request_ = Request::Stop;
        }
        Wake();
        thread_.join();
    }
    std::lock_guard lock(mutex_);
    RemoveLink();
    ClosePty();
    CloseFd(wakeReadFd_);
    CloseFd(wakeWriteFd_);
}

std::string Simulator::slavePath() const {
    std::lock_guard lock(mutex_);
    return slavePath_;
}

void Simulator::SetSilent(bool silent) {
    std::lock_guard lock(mutex_);
    model_.faults().silentAll = silent;
}

void Simulator::SetSilentFor(std::vector<std::string> commands) {
    std::lock_guard lock(mutex_);
    model_.faults().silentCommands = std::move(commands);
}

void Simulator::ForceReplies(std::string text, int count) {
    std::lock_guard lock(mutex_);
    model_.faults().forcedReply = std::move(text);
    model_.faults().forcedReplyCount = count;
}

void Simulator::SetTonSilent(bool silent) {
    std::lock_guard lock(mutex_);
    model_.faults().tonSilent = silent;
}

void Simulator::SetShutterDelayMs(int delayMs) {
    std::lock_guard lock(mutex_);
    model_.faults().shutterDelayMs = delayMs;
}

void Simulator::SetRunErr(bool on) {
    std::lock_guard lock(mutex_);
    model_.faults().runErr = on;
}

void Simulator::SetIntensityExp(int count) {
    std::lock_guard lock(mutex_);
    model_.faults().intensityExpCount = count;
}

void Simulator::RaiseStatusBitsAfterRun(int bits, int afterMs) {
    std::lock_guard lock(mutex_);
    model_.faults().runFaultBits = bits;
    model_.faults().runFaultAfterMs = afterMs;
}

void Simulator::RaiseStatusBits(int bits) {
    std::lock_guard lock(mutex_);
    model_.RaiseAlarmBits(bits);
}

void Simulator::SetCalibrated(bool calibrated) {
    std::lock_guard lock(mutex_);
    model_.SetCalibrated(calibrated);
}

void Simulator::SetReplyDelayMs(int delayMs) {
    std::lock_guard lock(mutex_);
    lineFaults_.replyDelayMs = delayMs;
}

void Simulator::SetLateOnceMs(int delayMs) {
    std::lock_guard lock(mutex_);
    lineFaults_.lateOnceMs = delayMs;
}

void Simulator::SetGarbage(bool on) {
    std::lock_guard lock(mutex_);
    lineFaults_.garbage = on;
}

void Simulator::SetOverlong(bool on) {
    std::lock_guard lock(mutex_);
    lineFaults_.overlong = on;
}

void Simulator::SetLfNoise(bool on) {
    std::lock_guard lock(mutex_);
    lineFaults_.lfNoise = on;
}

void Simulator::Vanish() {
    RequestAndWait(Request::Vanish);
}

std::string Simulator::Reappear() {
    RequestAndWait(Request::Reappear);
    std::lock_guard lock(mutex_);
    return masterFd_ >= 0 ? slavePath_ : std::string();
}

std::vector<std::string> Simulator::ReceivedCommands() const {
    std::lock_guard lock(mutex_);
    return {received_.begin(), received_.end()};
}

std::size_t Simulator::FrameCount() const {
    std::lock_guard lock(mutex_);
    return frameCount_;
}

std::vector<StoredStep> Simulator::StoredProfile() const {
    std::lock_guard lock(mutex_);
    return model_.storedProfile();
}

// The server thread owns the pty; the other threads hand it vanish and
// reappear requests so that an fd is never closed under a running poll().
void Simulator::RequestAndWait(Request request) {
    std::unique_lock lock(mutex_);
    const auto settled = [this] { return request_ == Request::None || !serving_; };
    requestDone_.wait(lock, settled);
    if (!serving_) {
        return;
    }
    request_ = request;
    Wake();
    requestDone_.wait(lock, settled);
}

void Simulator::HandleRequest() {
    if (request_ == Request::Vanish) {
        ClosePty();
        reader_.Reset();
        writing_.clear();
        pendingReplies_.clear();
    } else if (request_ == Request::Reappear && masterFd_ < 0) {
        std::string error;
        if (!OpenPty(error) || !UpdateLink(error)) {
            ClosePty();
            if (config_.log) {
                config_.log("cannot reappear: " + error);
            }
        }
    }
    request_ = Request::None;
    requestDone_.notify_all();
}

void Simulator::Serve() {
    ServeUntilStopped();
    std::lock_guard lock(mutex_);
    serving_ = false;
    requestDone_.notify_all();
}

void Simulator::ServeUntilStopped() {
    std::vector<std::string> logLines;
    for (;;) {
        pollfd fds[3] = {{wakeReadFd_, POLLIN, 0}, {-1, 0, 0}, {-1, 0, 0}};
        int timeoutMs = -1;
        {
            std::lock_guard lock(mutex_);
            if (request_ == Request::Stop) {
                return;
            }
            if (request_ != Request::None) {
                HandleRequest();
            }
            timeoutMs = PollTimeoutMs();
        }
        if (masterFd_ >= 0) {
            fds[1] = {masterFd_, static_cast<short>(POLLIN | (writing_.empty() ? 0 : POLLOUT)), 0};
            fds[2] = {slaveCloseFd_, POLLIN, 0};
        }
        if (::poll(fds, 3, timeoutMs) < 0 && errno != EINTR) {
            return;
        }
        if (fds[0].revents != 0) {
            char drain[64];
            while (::read(wakeReadFd_, drain, sizeof drain) > 0) {
            }
        }
        if ((fds[1].revents & POLLIN) != 0) {
            ReadInput(logLines);
        }
        if ((fds[2].revents & POLLIN) != 0) {
            ReleaseExclusiveOpen();
        }
        WriteDueReplies();
        if (config_.log) {
            for (const auto& line : logLines) {
                config_.log(line);
            }
        }
        logLines.clear();
    }
}

// The master is put in raw mode so the slave passes every byte unchanged
// (no CR to LF mapping, no echo). The simulator also keeps the slave open
// itself: without that, the master reports hang-up and EIO until a client
// has opened the slave, and again each time the client closes it. Clients'
// closes are watched with inotify (see ReleaseExclusiveOpen).
bool Simulator::OpenPty(std::string& error) {
    masterFd_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (masterFd_ < 0) {
        error = Describe("posix_openpt");
        return false;
    }
    char name[128];
    if (::grantpt(masterFd_) != 0 || ::unlockpt(masterFd_) != 0 ||
        ::ptsname_r(masterFd_, name, sizeof name) != 0) {
        error = Describe("pty set-up");
        return false;
    }
    termios settings{};
    if (::tcgetattr(masterFd_, &settings) != 0) {
        error = Describe("tcgetattr");
        return false;
    }
    ::cfmakeraw(&settings);
    if (::tcsetattr(masterFd_, TCSANOW, &settings) != 0 ||
        ::fcntl(masterFd_, F_SETFL, O_NONBLOCK) != 0) {
        error = Describe("pty mode");
        return false;
    }
    slaveKeepFd_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slaveKeepFd_ < 0) {
        error = Describe(name);
        return false;
    }
    // Watched only after our own open, so only clients' closes are seen.
    slaveCloseFd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (slaveCloseFd_ < 0 ||
        ::inotify_add_watch(slaveCloseFd_, name, IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
        error = Describe("inotify");
        return false;
    }
    slavePath_ = name;
    return true;
}

void Simulator::ClosePty() {
    CloseFd(slaveCloseFd_);
    CloseFd(slaveKeepFd_);
    CloseFd(masterFd_);
}

// A client that opened the slave exclusively (TIOCEXCL) leaves the flag on
// the pty after it closes, since the pty lives on while the master is open;
// a later open by an unprivileged client would fail with EBUSY. A serial
// device forgets the flag when its last opener closes it, so the simulated
// one does too, and not before: another client closing (root may open it
// regardless) must not end the holder's claim. The openers are looked up
// rather than counted, since inotify merges events that come in a row.
void Simulator::ReleaseExclusiveOpen() {
    alignas(inotify_event) char events[1024];
    while (::read(slaveCloseFd_, events, sizeof events) > 0) {
    }
    if (!OpenedElsewhere(slavePath_, slaveKeepFd_)) {
        ::ioctl(slaveKeepFd_, TIOCNXCL);
    }
}

// The link is replaced by a rename, so a reader never finds it missing.
bool Simulator::UpdateLink(std::string& error) {
    if (config_.linkPath.empty()) {
        return true;
    }
    namespace fs = std::filesystem;
    const fs::path link(config_.linkPath);
    std::error_code failure;
    if (link.has_parent_path()) {
        fs::create_directories(link.parent_path(), failure);
    }
    const auto status = fs::symlink_status(link, failure);
    if (fs::exists(status) && !fs::is_symlink(status)) {
        error = config_.linkPath + " exists and is not a symlink";
        return false;
    }
    // A dot name, so a scan of the folder never takes it for a port.
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about
    // "." + std::string at -O2 and above.
    std::string temporaryName(".");
    temporaryName += link.filename().string();
    temporaryName += ".new";
    const fs::path temporary = link.parent_path() / temporaryName;
    fs::remove(temporary, failure);
    fs::create_symlink(slavePath_, temporary, failure);
    if (!failure) {
        fs::rename(temporary, link, failure);
    }
    if (failure) {
        error = config_.linkPath + ": " + failure.message();
        return false;
    }
    return true;
}

void Simulator::RemoveLink() {
    if (config_.linkPath.empty()) {
        return;
    }
    namespace fs = std::filesystem;
    std::error_code failure;
    // Only our own link: another simulator may have taken the name over.
    const fs::path target = fs::read_symlink(config_.linkPath, failure);
    if (!failure && target == slavePath_) {
        fs::remove(config_.linkPath, failure);
    }
}

void Simulator::ReadInput(std::vector<std::string>& logLines) {
    char buffer[512];
    const auto count = ::read(masterFd_, buffer, sizeof buffer);
    if (count <= 0) {
        return;
    }
    const auto frames = reader_.Feed(std::string_view(buffer, static_cast<std::size_t>(count)));
    std::lock_guard lock(mutex_);
    for (const auto& frame : frames) {
        HandleFrame(frame, logLines);
    }
}

void Simulator::HandleFrame(const ReceivedFrame& frame, std::vector<std::string>& logLines) {
    ++frameCount_;
    received_.push_back(frame.command);
    // A simulator that serves a polling panel for days must not grow.
    if (received_.size() > kKeptCommands) {
        received_.pop_front();
    }
    const auto now = SteadyClock::now();
    const auto nowMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - startTime_).count();
    const auto reply =
        frame.valid ? model_.Respond(frame.command, nowMs) : model_.RespondToBadFrame();
    if (config_.log) {
        const bool binary = frame.command.starts_with("SCS");
        logLines.push_back("<- " + Printable(frame.command, binary) +
                           (frame.valid ? "" : "  (bad frame)"));
        logLines.push_back(reply ? "-> " + Printable(*reply, false) : "-> (silent)");
        // The profile as the unit holds it, once a download or a clear is done.
        const bool profileChanged =
            reply == std::optional<std::string>("Received") &&
            (binary || frame.command == "SCD00");
        if (profileChanged) {
            logLines.push_back(model_.DescribeProfile());
        }
    }
    if (!reply) {
        return;
    }
    // Replies leave in the order their frames came, however the delay changes.
    auto due = now + std::chrono::milliseconds(lineFaults_.replyDelayMs + lineFaults_.lateOnceMs);
    lineFaults_.lateOnceMs = 0;
    if (!pendingReplies_.empty()) {
        due = std::max(due, pendingReplies_.back().due);
    }
    pendingReplies_.push_back({due, EncodeReply(*reply, lineFaults_)});
}

void Simulator::WriteDueReplies() {
    {
        std::lock_guard lock(mutex_);
        const auto now = SteadyClock::now();
        while (!pendingReplies_.empty() && pendingReplies_.front().due <= now) {
            writing_ += pendingReplies_.front().bytes;
            pendingReplies_.pop_front();
        }
    }
    if (masterFd_ < 0 || writing_.empty()) {
        return;
    }
    const auto written = ::write(masterFd_, writing_.data(), writing_.size());
    if (written > 0) {
        writing_.erase(0, static_cast<std::size_t>(written));
    }
}

int Simulator::PollTimeoutMs() const {
    if (pendingReplies_.empty()) {
        return -1;
    }
    const auto wait = pendingReplies_.front().due - SteadyClock::now();
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
    return static_cast<int>(std::max<std::int64_t>(ms, 0));
}

void Simulator::Wake() {
    const char byte = 1;
    [[maybe_unused]] const auto ignored = ::write(wakeWriteFd_, &byte, 1);
}

}  // namespace haldra::sim
