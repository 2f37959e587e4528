// The exchange's reply path over a real pseudo-terminal, with the two sends
// and the reply windows the program uses. The input is a script of what the
// unit sends in answer to each frame it hears: a length byte, then that many
// bytes, for one frame after the other; once the script runs out the unit
// is silent. Every exchange's status and reply text are held against a
// plain model of the exchange: one line per exchange, a partial line lost
// with its attempt, and when a line came only after the repeated send, the
// unit's answer to the first send is owed: whatever is queued before the
// next exchange's first send is discarded with it. Every frame must reach
// the unit whole, in one write.
//
// Time stands still unless the exchange waits: this binary's poll() never
// sleeps; finding nothing ready, it moves the exchange's clock on by the
// time asked for, so that silence costs nothing but is a window gone by.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fuzz/check.h"
#include "fuzz/reply_line.h"
#include "link/exchange.h"
#include "link/serial_port.h"
#include "platform/clock/clock.h"

namespace haldra::fuzz {
namespace {

using link::ExchangeStatus;

// Well inside the terminal's input queue.
constexpr std::size_t kMaxInput = 1024;
const std::string_view kCommand = "GUS";
const std::string_view kFrame = "GUSFA\r";

ssize_t RawWrite(int fd, const void* data, std::size_t size) {
    return ::syscall(SYS_write, fd, data, size);
}

class UnitLine;
// Set while an exchange runs: the line whose port it writes to and whose
// clock its waits move on.
UnitLine* exchanging = nullptr;

class UnitLine {
  public:
    UnitLine() {
        unitSide_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        Require(unitSide_ >= 0 && ::grantpt(unitSide_) == 0 && ::unlockpt(unitSide_) == 0,
                "no pseudo-terminal");
        const std::string device = ::ptsname(unitSide_);
        // Opened before the port takes the device exclusively; used only to
        // see how much input is queued for the port.
        queueWatch_ = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        Require(queueWatch_ >= 0 && port_.OpenPort(device) && port_.ConfigurePort() &&
                    port_.SetPortTimeouts(),
                [&] { return "cannot open the port on " + device; });
        portFd_ = DescriptorOf(device, queueWatch_);
        Require(portFd_ >= 0, "the port's descriptor is not to be found");
    }

    // One input: the exchanges run until the script is used up and nothing
    // is left queued.
    void Run(std::vector<std::string> answers) {
        answers_ = std::move(answers);
        nextAnswer_ = 0;
        queued_.clear();
        // A fresh exchange: nothing owed from the last input.
        link::CommandExchange& exchange = exchange_.emplace(port_, clock_);
        int owed = 0;
        while (nextAnswer_ < answers_.size() || !queued_.empty()) {
            const std::string before = queued_;
            exchanging = this;
            const ExchangeStatus status = exchange.SendCommand(kCommand);
            exchanging = nullptr;
            DropFrames();
            const Expected expected = ModelExchange(owed);
            Require(status == expected.status, [&] {
                return "status " + std::to_string(status) + ", expected " +
                       std::to_string(expected.status) + ", with " + Quoted(before) +
                       " queued before the exchange";
            });
            const std::string_view text = exchange.replyText();
            Require(status == link::StatusNoResponse || text == expected.text, [&] {
                return "reply text " + Quoted(text) + ", expected " + Quoted(expected.text) +
                       " with " + Quoted(before) + " queued before the exchange";
            });
        }
        Require(port_.PurgePort(), "the port cannot be purged");
        DropFrames();
    }

    // The port wrote: the frame must be whole; the unit then answers it.
    void PortWrote(std::string_view bytes) {
        Require(bytes == kFrame,
                [&] { return "the port wrote " + Quoted(bytes) + " for the frame " + Quoted(kFrame); });
        const std::string answer =
            nextAnswer_ < answers_.size() ? answers_[nextAnswer_++] : std::string();
        modelAnswers_.push_back(answer);
        Send(answer);
    }

    bool IsPort(int fd) const { return fd == portFd_; }
    void Wait(int timeoutMs) { clock_.Advance(timeoutMs); }

  private:
    struct Expected {
        ExchangeStatus status;
        std::string text;
    };

    // What the exchange should have made of the answers its frames got.
    Expected ModelExchange(int& owed) {
        if (owed > 0) {
            queued_.clear();
            owed = 0;
        }
        std::size_t answer = 0;
        for (int attempt = 0; attempt < 2 && answer < modelAnswers_.size(); ++attempt) {
            queued_ += modelAnswers_[answer++];
            if (const auto line = FirstReplyLine(queued_)) {
                queued_.erase(0, line->consumed);
                owed = attempt;
                modelAnswers_.clear();
                return {link::ClassifyText(line->text), line->text};
            }
            queued_.clear();  // read, and lost with the attempt
        }
        modelAnswers_.clear();
        return {link::StatusNoResponse, {}};
    }

    // The unit sends bytes; returns once the terminal has queued all of them
    // for the port (each 0xFF doubled, as the port asks it to mark them), so
    // that what the exchange reads does not depend on timing.
    void Send(std::string_view bytes) {
        int before = 0;
        ::ioctl(queueWatch_, FIONREAD, &before);
        std::size_t written = 0;
        while (written < bytes.size()) {
            const ssize_t count =
                RawWrite(unitSide_, bytes.data() + written, bytes.size() - written);
            Require(count > 0 || errno == EAGAIN || errno == EINTR, "write to the pseudo-terminal");
            written += count > 0 ? static_cast<std::size_t>(count) : 0;
        }
        const auto wanted = static_cast<std::size_t>(before) + bytes.size() +
                            static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\xFF'));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        int queued = 0;
        while (::ioctl(queueWatch_, FIONREAD, &queued) == 0 &&
               static_cast<std::size_t>(queued) < wanted) {
            Require(std::chrono::steady_clock::now() < deadline,
                    "the pseudo-terminal did not pass the bytes on");
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    }

    // Reads away the frames the exchange wrote, so that the terminal's
    // output queue never fills.
    void DropFrames() {
        char buffer[256];
        while (::read(unitSide_, buffer, sizeof buffer) > 0) {
        }
    }

    static int DescriptorOf(const std::string& device, int other) {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
            std::error_code linkError;
            const int fd = std::atoi(entry.path().filename().c_str());
            if (fd != other && std::filesystem::read_symlink(entry.path(), linkError) == device) {
                return fd;
            }
        }
        return -1;
    }

    int unitSide_ = -1;
    int queueWatch_ = -1;
    int portFd_ = -1;
    link::SerialPort port_;
    ManualClock clock_;
    std::optional<link::CommandExchange> exchange_;
    std::vector<std::string> answers_;
    std::size_t nextAnswer_ = 0;
    std::vector<std::string> modelAnswers_;  // answers to the frames of this exchange
    std::string queued_;                     // bytes the unit sent that the port has not read
};

// Length-prefixed answers, one per frame.
std::vector<std::string> Answers(std::string_view script) {
    std::vector<std::string> answers;
    while (!script.empty()) {
        const std::size_t length = std::min<std::size_t>(static_cast<unsigned char>(script[0]),
                                                         script.size() - 1);
        answers.emplace_back(script.substr(1, length));
        script.remove_prefix(1 + length);
    }
    return answers;
}

}  // namespace
}  // namespace haldra::fuzz

// The frames the exchange writes go through here, whole or not. A write
// that wrote nothing (cut short by libFuzzer's timer signal, say) never
// reached the unit, which therefore does not answer it.
extern "C" ssize_t write(int fd, const void* data, size_t size) {
    using haldra::fuzz::exchanging;
    const ssize_t written = haldra::fuzz::RawWrite(fd, data, size);
    if (written > 0 && exchanging != nullptr && exchanging->IsPort(fd)) {
        exchanging->PortWrote({static_cast<const char*>(data), static_cast<std::size_t>(written)});
    }
    return written;
}

// Never sleeps while an exchange runs: time passes on its clock instead.
extern "C" int poll(struct pollfd* fds, nfds_t count, int timeoutMs) {
    using haldra::fuzz::exchanging;
    timespec wait{timeoutMs / 1000, (timeoutMs % 1000) * 1'000'000L};
    const bool virtualTime = exchanging != nullptr;
    if (virtualTime) {
        wait = {0, 0};
    }
    const auto ready = static_cast<int>(::syscall(SYS_ppoll, fds, count,
                                                  timeoutMs < 0 && !virtualTime ? nullptr : &wait,
                                                  nullptr, sizeof(std::uint64_t)));
    if (ready == 0 && virtualTime && timeoutMs > 0) {
        exchanging->Wait(timeoutMs);
    }
    return ready;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace haldra::fuzz;
    // On the heap, so that a write past the exchange's reply buffer is seen.
    static UnitLine& line = *new UnitLine;
    line.Run(Answers({reinterpret_cast<const char*>(data), std::min(size, kMaxInput)}));
    return 0;
}
