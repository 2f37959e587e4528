// The exchange's reply path over a real pseudo-terminal: whatever bytes the
// unit sends in, reply text and status out, held against the plain reading
// of reply lines. One input may hold several lines; each exchange takes the
// next, as a late reply is taken by the next exchange. The clock stands
// still and the reply window is zero, so a read never waits: an exchange
// ends as soon as the queued bytes run out.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "fuzz/check.h"
#include "fuzz/reply_line.h"
#include "link/exchange.h"
#include "link/serial_port.h"
#include "platform/clock/clock.h"

namespace haldra::fuzz {
namespace {

using link::ExchangeStatus;

// Well inside the terminal's input queue, and room for several over-long
// lines.
constexpr std::size_t kMaxInput = 1024;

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
    }

    // The unit sends bytes; returns once the terminal has queued all of them
    // for the port, so that what the exchange reads does not depend on timing.
    void Send(std::string_view bytes) {
        std::size_t written = 0;
        while (written < bytes.size()) {
            const ssize_t count =
                ::write(unitSide_, bytes.data() + written, bytes.size() - written);
            Require(count > 0 || errno == EAGAIN || errno == EINTR, "write to the pseudo-terminal");
            written += count > 0 ? static_cast<std::size_t>(count) : 0;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        int queued = 0;
        while (::ioctl(queueWatch_, FIONREAD, &queued) == 0 &&
               static_cast<std::size_t>(queued) < bytes.size()) {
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

    // Leaves nothing behind for the next input.
    void Clear() {
        Require(port_.PurgePort(), "the port cannot be purged");
        DropFrames();
    }

    link::CommandExchange& exchange() { return exchange_; }

  private:
    int unitSide_ = -1;
    int queueWatch_ = -1;
    link::SerialPort port_;
    ManualClock clock_;
    // One send per exchange: a reply that needed a second send is owed a
    // discard of what follows it, which this line-by-line model does not
    // follow (the exchange tests cover that path).
    link::CommandExchange exchange_{
        port_, clock_, {.sendBudgetMs = 200, .replyWindowMs = 0, .attempts = 1}};
};

}  // namespace
}  // namespace haldra::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace haldra;
    using namespace haldra::fuzz;
    // On the heap, so that a write past the exchange's reply buffer is seen.
    static UnitLine& line = *new UnitLine;

    const std::string_view bytes(reinterpret_cast<const char*>(data), std::min(size, kMaxInput));
    line.Send(bytes);
    std::string_view unread = bytes;
    for (;;) {
        const ExchangeStatus status = line.exchange().SendCommand("GUS");
        line.DropFrames();
        const auto expected = FirstReplyLine(unread);
        if (!expected) {
            Require(status == link::StatusNoResponse, [&] {
                return "no CR left in " + Quoted(unread) + " but status " + std::to_string(status);
            });
            break;
        }
        Require(status == link::ClassifyText(expected->text), [&] {
            return "status " + std::to_string(status) + " for the line in " + Quoted(unread);
        });
        const std::string_view text = line.exchange().replyText();
        Require(text == expected->text, [&] {
            return "reply text " + Quoted(text) + ", expected " + Quoted(expected->text) +
                   " from " + Quoted(unread);
        });
        unread.remove_prefix(expected->consumed);
    }
    line.Clear();
    return 0;
}
