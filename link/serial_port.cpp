#include "link/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "link/port_map.h"
#include "link/port_message.h"

namespace haldra::link {

namespace {

// A write may wait this long for room in the output queue: 2 ms per byte
// plus 50 ms, as the unit's line time-outs allow.
constexpr int kWriteTimeoutMs = 52;

std::string DevicePathFor(const std::string& portName) {
    if (!portName.empty() && portName.front() == '/') {
        return portName;
    }
    return DeviceForPortName(portName);
}

}  // namespace

SerialPort::~SerialPort() {
    ClosePort();
}

bool SerialPort::OpenPort(const std::string& portName) {
    ClosePort();
    const std::string device = DevicePathFor(portName);
    if (device.empty()) {
        return false;
    }
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // Not shared: a second opener gets EBUSY, like an exclusive open.
    if (::ioctl(fd, TIOCEXCL) != 0 && errno != ENOTTY) {
        ::close(fd);
        return false;
    }
    portHandle_ = fd;
    isOpen_ = true;
    failed_ = false;
    return true;
}

bool SerialPort::ConfigurePort() {
    termios settings{};
    if (portHandle_ < 0 || ::tcgetattr(portHandle_, &settings) != 0) {
        ShowPortMessage("GetCommState Error", "Error", MessageIcon::Error);
        ClosePort();
        return false;
    }
    ::cfmakeraw(&settings);
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    settings.c_cflag |= CS8 | CREAD | CLOCAL;
    settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    ::cfsetispeed(&settings, B19200);
    ::cfsetospeed(&settings, B19200);
    if (::tcsetattr(portHandle_, TCSANOW, &settings) != 0) {
        ShowPortMessage("SetCommState Error", "Error", MessageIcon::Error);
        ClosePort();
        return false;
    }
    // Hold DTR and RTS off. A pseudo-terminal has no modem lines; that is
    // not a failure.
    int lines = TIOCM_DTR | TIOCM_RTS;
    (void)::ioctl(portHandle_, TIOCMBIC, &lines);
    isConfigured_ = true;
    return true;
}

bool SerialPort::SetPortTimeouts() {
    // Reads return at once with what is queued (non-blocking descriptor);
    // the exchange waits in poll() for the time that is left, and writes
    // wait in poll() for at most the write time-out.
    const int flags = portHandle_ < 0 ? -1 : ::fcntl(portHandle_, F_GETFL);
    if (flags < 0) {
        ClosePort();
        return false;
    }
    if (::fcntl(portHandle_, F_SETFL, flags | O_NONBLOCK) != 0) {
        ShowPortMessage("StCommTimeouts function failed", "Com Port Error", MessageIcon::Error);
        ClosePort();
        return false;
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
}

bool SerialPort::PurgePort() {
    return portHandle_ >= 0 && ::tcflush(portHandle_, TCIOFLUSH) == 0;
}

void SerialPort::MarkFailed() {
    failed_ = true;
}

bool SerialPort::WriteByte(std::uint8_t byte) {
    if (portHandle_ < 0 || failed_) {
        return false;
    }
    for (;;) {
        const ssize_t written = ::write(portHandle_, &byte, 1);
        if (written == 1) {
            return true;
        }
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0 && errno == EAGAIN) {
            pollfd waitFor{portHandle_, POLLOUT, 0};
            const int ready = ::poll(&waitFor, 1, kWriteTimeoutMs);
            if (ready > 0 && (waitFor.revents & POLLOUT) != 0) {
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
}

ReadOutcome SerialPort::Read(std::uint8_t* buffer, std::size_t size, int timeoutMs,
                              std::size_t& got) {
    got = 0;
    if (portHandle_ < 0 || failed_) {
        return ReadOutcome::Failed;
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
    const ssize_t count = ::read(portHandle_, buffer, size);
    if (count > 0) {
        got = static_cast<std::size_t>(count);
        return ReadOutcome::Bytes;
    }
    if (count < 0 && (errno == EAGAIN || errno == EINTR)) {
        return ReadOutcome::Timeout;
    }
    MarkFailed();
    return ReadOutcome::Failed;
}

bool RunOpenSequence(SerialPort& port, int portNumber) {
    const std::string name = portNumber == 0 ? std::string() : "COM" + std::to_string(portNumber);
    return port.OpenPort(name) && port.ConfigurePort() && port.SetPortTimeouts() &&
           port.PurgePort();
}

}  // namespace haldra::link
