#include "link/exchange_trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>

namespace haldra::link {

namespace {

constexpr std::string_view kUnlockCommand = "PWD";

std::string Hex(std::string_view bytes) {
    std::string text;
    char digits[4];
    for (const char byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned char>(byte));
        text += text.empty() ? "" : " ";
        text += digits;
    }
    return text;
}

std::string_view WithoutCr(std::string_view bytes) {
    return !bytes.empty() && bytes.back() == '\r' ? bytes.substr(0, bytes.size() - 1) : bytes;
}

}  // namespace

std::string TraceFrameText(std::string_view frame) {
    frame = WithoutCr(frame);
    if (frame.substr(0, kUnlockCommand.size()) == kUnlockCommand) {
        // The check digits would narrow the code down: mask them too.
        return std::string(kUnlockCommand) + std::string(frame.size() - kUnlockCommand.size(), '*');
    }
    if (IsBinaryCommand(frame)) {
        return Hex(frame);
    }
    return TraceLineText(frame);
}

std::string TraceLineText(std::string_view line) {
    std::string text;
    char escape[5];
    for (const char byte : WithoutCr(line)) {
        const auto value = static_cast<unsigned char>(byte);
        if (value >= 0x20 && value < 0x7F && byte != '\\') {
            text += byte;
        } else {
            std::snprintf(escape, sizeof escape, "\\x%02X", value);
            text += escape;
        }
    }
    return text;
}

std::string StatusText(ExchangeStatus status) {
    const char* name = "unknown";
    switch (status) {
        case StatusReady: name = "READY"; break;
        case StatusClosed: name = "CLOSED"; break;
        case StatusNeedCal: name = "Need CAL"; break;
        case StatusErr: name = "Err"; break;
        case StatusData: name = "data"; break;
        case StatusReceived: name = "Received"; break;
        case StatusInvalid: name = "Invalid"; break;
        case StatusExp: name = "EXP"; break;
        case StatusDone: name = "Done"; break;
        case StatusNoResponse: name = "no response"; break;
        case StatusNotSent: name = "not sent"; break;
    }
    return std::to_string(static_cast<int>(status)) + " " + name;
}

ExchangeTrace::ExchangeTrace(const std::string& path, const Clock& clock)
    : clock_(clock), startMs_(clock.MillisSinceStart()) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) {
        error_ = std::strerror(errno);
        return;
    }
    file_ = ::fdopen(fd, "w");
    if (file_ == nullptr) {
        error_ = std::strerror(errno);
        ::close(fd);
    }
}

ExchangeTrace::~ExchangeTrace() {
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

void ExchangeTrace::FrameSent(std::string_view frame) {
    WriteLine('>', TraceFrameText(frame));
}

void ExchangeTrace::LineReceived(std::string_view line) {
    WriteLine('<', TraceLineText(line));
}

void ExchangeTrace::Result(ExchangeStatus status) {
    WriteLine('=', StatusText(status));
}

void ExchangeTrace::WriteLine(char direction, const std::string& text) {
    if (file_ == nullptr) {
        return;
    }
    std::fprintf(file_, "%8" PRId64 " ms %c %s\n", clock_.MillisSinceStart() - startMs_, direction,
                 text.c_str());
    std::fflush(file_);
}

}  // namespace haldra::link
