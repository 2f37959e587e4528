/*
 * Turns link traffic into readable trace lines and writes them to an owner-only file.
 * TraceFrameText masks everything after an unlock word, shows step records in hex and escapes all
 * other frames through TraceLineText; StatusText names a result by number and word. ExchangeTrace
 * opens the file once in its constructor. FrameSent, LineReceived and Result each format their
 * text and hand it to WriteLine, which stamps it with the milliseconds since construction and
 * flushes it. After the first failed write the object writes nothing more, and the reason stays in
 * error_.
 */
#include "link/exchange_trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstring>

namespace haldra::link {

namespace {

constexpr std::string_view kUnlockCommand = "PWD";

// Upper-case hex with one space between bytes: "SCS" gives "53 43 53". The buffer holds two digits
// and the terminating zero.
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

// The length of the unlock word at the start of the frame, blanks and
// control bytes before it included; 0 when the frame is no unlock command.
std::size_t UnlockPrefix(std::string_view frame) {
    std::size_t start = 0;
    // Every byte up to and including the space counts as blank, so a frame starting with a tab
    // before "pwd" still counts.
    while (start < frame.size() && static_cast<unsigned char>(frame[start]) <= ' ') {
        ++start;
    }
    const std::string_view word = frame.substr(start, kUnlockCommand.size());
    const bool unlock = word.size() == kUnlockCommand.size() &&
                        std::equal(word.begin(), word.end(), kUnlockCommand.begin(),
                                   [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == b; });
    // For "  PWD1234AB", start is 2 and the result is 5.
    return unlock ? start + kUnlockCommand.size() : 0;
}

// The mode open() is given applies to a new file only. An existing one
// keeps at most its owner's access, and is emptied only once that is so; a
// device such as /dev/null is left as it is.
bool MakeOwnerOnlyAndEmpty(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        return true;
    }
    // Keeps only those of the owner's read and write bits that are set: 0644 becomes 0600 and 0400
    // stays 0400. Execute, set-id and sticky bits are dropped.
    const mode_t ownerOnly = info.st_mode & 0600;
    // fchmod runs only when the mode actually changes, and the truncation below waits until the
    // access is narrowed.
    if ((info.st_mode & 07777) != ownerOnly && ::fchmod(fd, ownerOnly) != 0) {
        return false;
    }
    return ::ftruncate(fd, 0) == 0;
}

}  // namespace

std::string TraceFrameText(std::string_view frame) {
    frame = WithoutCr(frame);
    if (const std::size_t prefix = UnlockPrefix(frame); prefix > 0) {
        // The masked part becomes one '*' per byte, so the frame's length still shows: "pwd1234AB"
        // becomes "pwd******".
        return TraceLineText(frame.substr(0, prefix)) + std::string(frame.size() - prefix, '*');
    }
    // This is tested after the unlock word, so a step record is never masked. WithoutCr has
    // already dropped its trailing CR.
    if (IsBinaryCommand(frame)) {
        return Hex(frame);
    }
    return TraceLineText(frame);
}

std::string TraceLineText(std::string_view line) {
    std::string text;
    // Room for "\xNN" and the terminating zero.
    char escape[5];
    for (const char byte : WithoutCr(line)) {
        const auto value = static_cast<unsigned char>(byte);
        // A backslash is escaped too, as \x5C, so every "\x" in the trace starts an escape.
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
    // A value outside the enum keeps "unknown" after its number, e.g. "0 unknown".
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
    : path_(path), clock_(clock), startMs_(clock.MillisSinceStart()) {
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error_ = errno == ELOOP ? "it is a symbolic link" : std::strerror(errno);
        return;
    }
    // The descriptor is closed here because no FILE owns it yet. file_ stays null, so every later
    // write is skipped.
    if (!MakeOwnerOnlyAndEmpty(fd)) {
        error_ = std::strerror(errno);
        ::close(fd);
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
    if (file_ == nullptr || writeFailed_) {
        return;
    }
    // Cleared so that a failure that sets no errno is reported as "write error" and not with a
    // stale code.
    errno = 0;
    // For example "     125 ms > READY": the time right-aligned in eight columns, then the
    // direction mark, which is '>' for sent, '<' for received and '=' for a result.
    std::fprintf(file_, "%8" PRId64 " ms %c %s\n", clock_.MillisSinceStart() - startMs_, direction,
                 text.c_str());
    // Each line is flushed at once. The first failure sets writeFailed_, so the stderr notice
    // appears once and later lines are dropped.
    if (std::fflush(file_) != 0 || std::ferror(file_) != 0) {
        writeFailed_ = true;
        error_ = errno != 0 ? std::strerror(errno) : "write error";
        std::fprintf(stderr, "The trace %s cannot be written (%s); it ends here.\n", path_.c_str(),
                     error_.c_str());
    }
}

}  // namespace haldra::link
