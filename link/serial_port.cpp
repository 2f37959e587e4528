#include "link/serial_port.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "link/open_failure.h"
#include "link/port_map.h"

namespace haldra::link {

namespace {

// A write may wait this long for room in the output queue, as the unit's
// line time-outs allow.
constexpr int kWriteMsPerByte = 2;
constexpr int kWriteConstantMs = 50;

std::string DevicePathFor(const std::string& portName) {
    if (!portName.empty() && portName.front() == '/') {
        return portName;
    }
    return DeviceForPortName(portName);
}

}  // namespace

LineMarkDecoder::Result LineMarkDecoder::Feed(std::uint8_t in, std::uint8_t& out) {
    constexpr std::uint8_t kMark = 0xFF;
    if (afterMark_) {
        afterMark_ = false;
        if (in == kMark) {
            out = kMark;
            return Result::Byte;
        }
        // 0xFF 0x00: the byte that follows came with a line error.
        return Result::LineError;
    }
    if (in == kMark) {
        afterMark_ = true;
        return Result::Nothing;
    }
    out = in;
    return Result::Byte;
}

SerialPort::~SerialPort() {
    ClosePort();
}

std::string SerialPort::lastErrorText() const {
    switch (lastError_) {
        case PortError::None:
            return {};
        case PortError::NoPort:
            return "no serial port was found";
        case PortError::NotInPortList:
            return "no such port";
        case PortError::InUse:
            return "in use by another program";
        case PortError::OpenFailed:
            return std::strerror(lastErrno_);
        case PortError::SetUpFailed:
            return setUpFailure_.text + " (" + std::strerror(lastErrno_) + ")";
    }
    return {};
}

std::string SerialPort::lastErrorAdvice() const {
    switch (lastError_) {
        case PortError::None:
            return {};
        case PortError::NoPort:
            return NoPortAdvice();
        case PortError::NotInPortList:
            return UnknownPortAdvice(lastDevice_);
        case PortError::InUse:
            return OpenFailureAdvice(lastDevice_, EBUSY);
        case PortError::OpenFailed:
            return OpenFailureAdvice(lastDevice_, lastErrno_);
        case PortError::SetUpFailed:
            return {};
    }
    return {};
}

bool SerialPort::OpenFailed(PortError error, int fd) {
    lastErrno_ = errno;
    lastError_ = error;
    if (fd >= 0) {
        ::close(fd);
    }
    return false;
}

bool SerialPort::SetUpFailed(std::string text, std::string caption) {
    lastErrno_ = errno;
    lastError_ = PortError::SetUpFailed;
    setUpFailure_ = {std::move(text), std::move(caption)};
    ClosePort();
    return false;
}

bool SerialPort::OpenPort(const std::string& portName) {
    ClosePort();
    lastError_ = PortError::None;
    setUpFailure_ = {};
    if (portName.empty()) {
        return OpenFailed(PortError::NoPort, -1);
    }
    const std::string device = DevicePathFor(portName);
    lastDevice_ = device.empty() ? portName : device;
    if (device.empty()) {
        return OpenFailed(PortError::NotInPortList, -1);
    }
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // EBUSY: another program opened the device exclusively.
        return OpenFailed(errno == EBUSY ? PortError::InUse : PortError::OpenFailed, -1);
    }
    // Root may open a device that another program holds with TIOCEXCL; the
    // advisory lock stops a second copy of this program, or any serial
    // program that locks its device, whoever runs it.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        return OpenFailed(errno == EWOULDBLOCK ? PortError::InUse : PortError::OpenFailed, fd);
    }
    // A program that holds the device with TIOCEXCL alone (a terminal
    // program) let root in all the same; both would read the unit's replies.
    int heldExclusively = 0;
    if (::ioctl(fd, TIOCGEXCL, &heldExclusively) == 0 && heldExclusively != 0) {
        errno = EBUSY;
        return OpenFailed(PortError::InUse, fd);
    }
    // Not shared: a second opener gets EBUSY, like an exclusive open.
    if (::ioctl(fd, TIOCEXCL) != 0 && errno != ENOTTY) {
        return OpenFailed(PortError::OpenFailed, fd);
    }
    portHandle_ = fd;
    isOpen_ = true;
    failed_ = false;
    marks_.Reset();
    return true;
}

bool SerialPort::ConfigurePort() {
    termios settings{};
    if (portHandle_ < 0 || ::tcgetattr(portHandle_, &settings) != 0) {
        return SetUpFailed("GetCommState Error", "Error");
    }
    ::cfmakeraw(&settings);
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    settings.c_cflag |= CS8 | CREAD | CLOCAL;
    settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | IGNPAR | ISTRIP | IGNBRK);
    // The line carries no parity bit; INPCK makes the driver report bytes
    // that arrive with a framing error, and PARMRK marks them in the input
    // instead of handing over a bare zero that would cut a reply short.
    settings.c_iflag |= INPCK | PARMRK;
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    ::cfsetispeed(&settings, B19200);
    ::cfsetospeed(&settings, B19200);
    if (::tcsetattr(portHandle_, TCSANOW, &settings) != 0) {
        return SetUpFailed("SetCommState Error", "Error");
    }
    // Hold DTR and RTS off. A pseudo-terminal has no modem lines; that is
    // not a failure.
    int lines = TIOCM_DTR | TIOCM_RTS;
    (void)::ioctl(portHandle_, TIOCMBIC, &lines);
    lineErrorsAtOpen_ = LineErrorCount();
    isConfigured_ = true;
    return true;
}

bool SerialPort::SetPortTimeouts() {
    // Reads return at once with what is queued (non-blocking descriptor);
    // the exchange waits in poll() for the time that is left, and writes
    // wait in poll() for at most the write time-out.
    const int flags = portHandle_ < 0 ? -1 : ::fcntl(portHandle_, F_GETFL);
    if (flags < 0 || ::fcntl(portHandle_, F_SETFL, flags | O_NONBLOCK) != 0) {
        return SetUpFailed("StCommTimeouts function failed", "Com Port Error");
    }
    return true;
}

void SerialPort::ClosePort() {
    if (portHandle_ >= 0) {
        // On a pseudo-terminal the exclusive flag outlives this descriptor;
        // give the device back so that the next open succeeds.
        (void)::ioctl(portHandle_, TIOCNXCL);
        ::close(portHandle_);
    }
    portHandle_ = -1;
    isConfigured_ = false;
    isOpen_ = false;
    lineErrorsAtOpen_ = -1;
    putBack_.clear();
}

bool SerialPort::PurgePort() {
    // The rest of a marked pair may have gone with the flushed input.
    marks_.Reset();
    putBack_.clear();
    return portHandle_ >= 0 && ::tcflush(portHandle_, TCIOFLUSH) == 0;
}

void SerialPort::MarkFailed() {
    failed_ = true;
}

long SerialPort::LineErrorCount() const {
    serial_icounter_struct counts{};
    if (portHandle_ < 0 || ::ioctl(portHandle_, TIOCGICOUNT, &counts) != 0) {
        return -1;
    }
    // Overruns are not marked in the input; only the counters show them.
    return static_cast<long>(counts.frame) + counts.parity + counts.overrun + counts.brk +
           counts.buf_overrun;
}

bool SerialPort::Write(const std::uint8_t* data, std::size_t size) {
    if (portHandle_ < 0 || failed_) {
        return false;
    }
    using SteadyClock = std::chrono::steady_clock;
    const auto deadline =
        SteadyClock::now() + std::chrono::milliseconds(kWriteMsPerByte * static_cast<int>(size) +
                                                       kWriteConstantMs);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t written = ::write(portHandle_, data + done, size - done);
        if (written > 0) {
            done += static_cast<std::size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0 && errno == EAGAIN) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
            pollfd waitFor{portHandle_, POLLOUT, 0};
            const int ready = left.count() > 0 ? ::poll(&waitFor, 1, static_cast<int>(left.count())) : 0;
            if ((ready > 0 && (waitFor.revents & POLLOUT) != 0) || (ready < 0 && errno == EINTR)) {
                continue;
            }
            if (ready > 0) {
                MarkFailed();
            }
            return false;
        }
        MarkFailed();
        return false;
    }
    return true;
}

void SerialPort::PutBack(const std::uint8_t* data, std::size_t size) {
    putBack_.insert(0, reinterpret_cast<const char*>(data), size);
}

ReadOutcome SerialPort::Read(std::uint8_t* buffer, std::size_t size, int timeoutMs,
                              std::size_t& got) {
    got = 0;
    if (portHandle_ < 0 || failed_) {
        return ReadOutcome::Failed;
    }
    if (!putBack_.empty()) {
        got = std::min(size, putBack_.size());
        std::memcpy(buffer, putBack_.data(), got);
        putBack_.erase(0, got);
        return ReadOutcome::Bytes;
    }
    pollfd waitFor{portHandle_, POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&waitFor, 1, timeoutMs < 0 ? 0 : timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) {
        MarkFailed();
        return ReadOutcome::Failed;
    }
    if (ready == 0) {
        return ReadOutcome::Timeout;
    }
    if ((waitFor.revents & POLLIN) == 0) {
        // POLLHUP or POLLERR without data: the device went away.
        MarkFailed();
        return ReadOutcome::Failed;
    }
    for (;;) {
        const ssize_t count = ::read(portHandle_, buffer, size);
        if (count > 0) {
            if (lineErrorsAtOpen_ >= 0 && LineErrorCount() != lineErrorsAtOpen_) {
                MarkFailed();
                return ReadOutcome::Failed;
            }
            // Decoded in place: the marks only ever shrink the input.
            for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
                std::uint8_t byte = 0;
                const auto decoded = marks_.Feed(buffer[i], byte);
                if (decoded == LineMarkDecoder::Result::LineError) {
                    MarkFailed();
                    return got > 0 ? ReadOutcome::Bytes : ReadOutcome::Failed;
                }
                if (decoded == LineMarkDecoder::Result::Byte) {
                    buffer[got++] = byte;
                }
            }
            // The driver queues a marked pair whole: a read that took only
            // its first byte takes the rest at once instead of coming back
            // empty, which a caller at the end of its window would take
            // for silence.
            if (got == 0 && marks_.midPair()) {
                continue;
            }
            return got > 0 ? ReadOutcome::Bytes : ReadOutcome::Timeout;
        }
        // After half a pair, nothing further is no data, not the end.
        if ((count < 0 && (errno == EAGAIN || errno == EINTR)) || (count == 0 && marks_.midPair())) {
            return ReadOutcome::Timeout;
        }
        MarkFailed();
        return ReadOutcome::Failed;
    }
}

bool RunOpenSequence(SerialPort& port, const std::string& portName) {
    const bool ready = port.OpenPort(portName) && port.ConfigurePort() &&
                       port.SetPortTimeouts() && port.PurgePort();
    if (!ready) {
        // The operator is told the port could not be opened: it must not
        // stay held.
        port.ClosePort();
    }
    return ready;
}

bool RunOpenSequence(SerialPort& port, int portNumber) {
    return RunOpenSequence(port, portNumber == 0 ? std::string() : "COM" + std::to_string(portNumber));
}

}  // namespace haldra::link
