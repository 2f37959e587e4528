#include "link/exchange.h"

#include <algorithm>

namespace haldra::link {

namespace {
const SystemClock& RealClock() {
    static const SystemClock clock;
    return clock;
}
}  // namespace

CommandExchange::CommandExchange(SerialPort& port, ExchangeTiming timing)
    : CommandExchange(port, RealClock(), timing) {}

CommandExchange::CommandExchange(SerialPort& port, const Clock& clock, ExchangeTiming timing)
    : port_(port), clock_(clock), timing_(timing) {}

ExchangeStatus CommandExchange::SendCommand(std::string_view command) {
    const ExchangeStatus status = Exchange(command);
    if (trace_ != nullptr) {
        trace_->Result(status);
    }
    return status;
}

ExchangeStatus CommandExchange::Exchange(std::string_view command) {
    if (CheckCommand(command) != CommandFault::None) {
        return StatusNotSent;
    }
    const bool binary = BuildFrame(command, frameBytes_);
    const std::size_t length = FrameLength(frameBytes_, binary);
    DiscardOwedReplies();
    for (int attempt = 0; attempt < timing_.attempts; ++attempt) {
        if (SendFrame(length) == Attempt::Complete && ReceiveLine() == Attempt::Complete) {
            owedReplies_ = attempt;
            return ClassifyReply(reply_);
        }
        // A closed or vanished port fails every write: no point in waiting.
        if (!port_.isOpen() || port_.hasFailed()) {
            break;
        }
    }
    return StatusNoResponse;
}

CommandExchange::Attempt CommandExchange::SendFrame(std::size_t length) {
    if (trace_ != nullptr) {
        trace_->FrameSent({reinterpret_cast<const char*>(frameBytes_.data()), length});
    }
    const auto start = clock_.MillisSinceStart();
    const bool written = port_.Write(frameBytes_.data(), length);
    return written && clock_.MillisSinceStart() - start < timing_.sendBudgetMs ? Attempt::Complete
                                                                               : Attempt::Failed;
}

void CommandExchange::DiscardOwedReplies() {
    if (owedReplies_ == 0) {
        return;
    }
    const auto start = clock_.MillisSinceStart();
    std::uint8_t chunk[64];
    for (;;) {
        const auto elapsed = clock_.MillisSinceStart() - start;
        // Once the owed lines are in, only what is already queued is taken.
        const int waitMs =
            owedReplies_ > 0
                ? static_cast<int>(std::max<std::int64_t>(timing_.replyWindowMs - elapsed, 0))
                : 0;
        std::size_t got = 0;
        if (port_.Read(chunk, sizeof chunk, waitMs, got) != ReadOutcome::Bytes) {
            break;
        }
        const auto lines = std::count(chunk, chunk + got, std::uint8_t{'\r'});
        owedReplies_ -= static_cast<int>(std::min<std::ptrdiff_t>(lines, owedReplies_));
        // A line that never falls quiet is left to the reply's own handling.
        if (elapsed >= timing_.replyWindowMs) {
            break;
        }
    }
    owedReplies_ = 0;
}

CommandExchange::Attempt CommandExchange::ReceiveLine() {
    // A second attempt overwrites the partial line of the first. What is
    // waiting is read at once; whatever follows the CR goes back to the port
    // for the next exchange.
    std::size_t index = 0;
    const auto start = clock_.MillisSinceStart();
    std::uint8_t chunk[kReplyBytes];
    for (;;) {
        const auto left = timing_.replyWindowMs - (clock_.MillisSinceStart() - start);
        if (left < 0) {
            return Attempt::Failed;
        }
        std::size_t got = 0;
        const ReadOutcome outcome = port_.Read(chunk, sizeof chunk, static_cast<int>(left), got);
        if (outcome == ReadOutcome::Failed || (outcome == ReadOutcome::Timeout && left == 0)) {
            return Attempt::Failed;
        }
        for (std::size_t i = 0; i < got; ++i) {
            const std::uint8_t byte = chunk[i];
            if (byte == '\n') {
                continue;
            }
            if (byte == '\r') {
                port_.PutBack(chunk + i + 1, got - i - 1);
                reply_.replyText[index] = '\r';
                reply_.replyText[index + 1] = '\0';
                reply_.replyLength = static_cast<std::uint8_t>(index + 1);
                if (trace_ != nullptr) {
                    trace_->LineReceived({reply_.replyText.data(), index + 1});
                }
                return Attempt::Complete;
            }
            // An over-long line keeps its first characters; the rest up to
            // the CR is dropped so the buffer is never overrun.
            if (index < kMaxReplyChars) {
                reply_.replyText[index++] = static_cast<char>(byte);
            }
        }
    }
}

}  // namespace haldra::link
