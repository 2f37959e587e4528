// A service trace of the link: one line per frame sent, per reply line
// received, and per exchange result, each with the milliseconds since the
// trace began. Every line is flushed as it is written, so a crash leaves the
// trace whole up to its last exchange.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "link/frame.h"
#include "platform/clock/clock.h"

namespace haldra::link {

class ExchangeTrace {
  public:
    // Opens (creates or empties) the file, readable by its owner only: a
    // trace is service data. An existing file loses any access for others;
    // a symbolic link is refused, not followed. error() tells why the file
    // could not be opened.
    ExchangeTrace(const std::string& path, const Clock& clock);
    ~ExchangeTrace();
    ExchangeTrace(const ExchangeTrace&) = delete;
    ExchangeTrace& operator=(const ExchangeTrace&) = delete;

    bool isOpen() const { return file_ != nullptr; }
    // Why the file could not be opened, or why the trace stopped: the first
    // line that could not be written (a full disk) is reported once on
    // stderr, and nothing is written after it.
    const std::string& error() const { return error_; }

    void FrameSent(std::string_view frame);
    void LineReceived(std::string_view line);
    void Result(ExchangeStatus status);

  private:
    void WriteLine(char direction, const std::string& text);

    std::FILE* file_ = nullptr;
    std::string path_;
    std::string error_;
    bool writeFailed_ = false;
    const Clock& clock_;
    std::int64_t startMs_ = 0;
};

// How a frame shows in the trace: text frames as text without their CR, the
// binary step form in hex. Any frame the unit could take for an unlock
// command ("PWD", whatever the case, after any blanks) shows only that word:
// the code and the check digits, which would narrow it down, are masked.
std::string TraceFrameText(std::string_view frame);
// A reply line with its CR dropped and other non-printable bytes as \xNN.
std::string TraceLineText(std::string_view line);
// "6 data", "39 no response".
std::string StatusText(ExchangeStatus status);

}  // namespace haldra::link
