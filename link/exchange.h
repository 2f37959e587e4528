// One request/reply exchange with the unit: send a framed command, wait for
// one reply line, retry once, classify. Waits in poll(), never spins.
#pragma once

#include <string_view>

#include "link/exchange_trace.h"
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

    // Runs one exchange. After any result but StatusNoResponse and
    // StatusNotSent, replyText() holds the reply text. A closed or failed
    // port gives StatusNoResponse at once; a command that cannot be sent as
    // it is (see CheckCommand) gives StatusNotSent and sends nothing.
    //
    // When a reply came only after a repeated send, the unit may still
    // answer the earlier send. Before its first send the next exchange
    // waits up to one reply window for that owed line and discards it with
    // whatever else is queued, so that every command gets its own reply.
    ExchangeStatus SendCommand(std::string_view command);

    const char* replyText() const { return reply_.replyText.data(); }
    // The same text with any zero bytes the unit sent inside it.
    std::string_view replyBytes() const {
        const std::size_t length = reply_.replyLength > 3 ? reply_.replyLength - 3u : 0u;
        return {reply_.replyText.data(), length};
    }
    std::uint8_t replyLength() const { return reply_.replyLength; }
    // Every frame sent, line received and result from now on also goes to
    // trace (nullptr: no trace). The trace must outlive the exchange's use.
    void SetTrace(ExchangeTrace* trace) { trace_ = trace; }
    const FrameBytes& frameBytes() const { return frameBytes_; }

  private:
    enum class Attempt { Complete, Failed };
    ExchangeStatus Exchange(std::string_view command);
    Attempt SendFrame(std::size_t length);
    Attempt ReceiveLine();
    void DiscardOwedReplies();

    SerialPort& port_;
    const Clock& clock_;
    ExchangeTiming timing_;
    FrameBytes frameBytes_{};
    ReplyBuffer reply_;
    ExchangeTrace* trace_ = nullptr;
    int owedReplies_ = 0;  // sends of the last exchange that went unanswered in time
};

}  // namespace haldra::link
