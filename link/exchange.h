// One request/reply exchange with the unit: send a framed command, wait for
// one reply line, retry once, classify. Waits in poll(), never spins.
#pragma once

#include <string_view>

#include "link/frame.h"
#include "link/serial_port.h"
#include "platform/clock/clock.h"

namespace haldra::link {

struct ExchangeTiming {
    int sendBudgetMs = 200;   // the whole frame must be written within this
    int replyWindowMs = 500;  // wait this long after the last byte for CR
    int attempts = 2;
};

class CommandExchange {
  public:
    // The exchange waits in poll() for real time, so its clock must be a
    // real one: the system clock unless another is given.
    explicit CommandExchange(SerialPort& port, ExchangeTiming timing = {});
    CommandExchange(SerialPort& port, const Clock& clock, ExchangeTiming timing = {});

    // Runs one exchange. After any result but StatusNoResponse, replyText()
    // holds the reply text. A closed or failed port gives StatusNoResponse
    // at once.
    ExchangeStatus SendCommand(std::string_view command);

    const char* replyText() const { return reply_.replyText.data(); }
    std::uint8_t replyLength() const { return reply_.replyLength; }
    const FrameBytes& frameBytes() const { return frameBytes_; }

  private:
    enum class Attempt { Complete, Failed };
    Attempt SendFrame(std::size_t length);
    Attempt ReceiveLine();

    SerialPort& port_;
    const Clock& clock_;
    ExchangeTiming timing_;
    FrameBytes frameBytes_{};
    ReplyBuffer reply_;
};

}  // namespace haldra::link
