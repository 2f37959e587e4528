// The serial port the unit hangs on: opened exclusively, raw 19200 8N1, no
// flow control, DTR and RTS held off.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace haldra::link {

// Outcome of waiting for and reading one chunk from the port.
enum class ReadOutcome { Bytes, Timeout, Failed };

// Why the last OpenPort failed. NoPort: no name was given, as when the
// port list is empty; NotInPortList: no device answers to the name;
// SetUpFailed: opened, but its line settings or time-outs could not be set.
enum class PortError { None, NoPort, NotInPortList, InUse, OpenFailed, SetUpFailed };

// A set-up step that failed, in the words and with the caption the panel's
// box has always shown for it.
struct SetUpFailure {
    std::string text;
    std::string caption;
};

// The port reads with PARMRK set: the kernel hands over a byte received with
// a framing or parity error (or a break) as 0xFF 0x00 X, and a real 0xFF
// byte as 0xFF 0xFF. This undoes the marking and spots the errors.
class LineMarkDecoder {
  public:
    enum class Result { Byte, Nothing, LineError };
    Result Feed(std::uint8_t in, std::uint8_t& out);
    void Reset() { afterMark_ = false; }
    // The first byte of a pair has been fed, its second not yet.
    bool midPair() const { return afterMark_; }

  private:
    bool afterMark_ = false;
};

class SerialPort {
  public:
    SerialPort() = default;
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // portName is "COMn" (resolved through the port map) or a device path.
    // The device is held exclusively (TIOCEXCL and an advisory flock, which
    // other serial programs honour too). A device that another program
    // holds either way is refused, even to root, whom TIOCEXCL lets in.
    // Shows no message; sets or clears isOpen; lastError() tells why it
    // failed.
    bool OpenPort(const std::string& portName);
    PortError lastError() const { return lastError_; }
    // The system's error number behind lastError().
    int lastErrno() const { return lastErrno_; }
    // For the operator: "no serial port was found", "no such port", "in
    // use by another program", or the system's reason ("Permission denied").
    std::string lastErrorText() const;
    // One plain line with the cause and what to do about it (which group
    // may use the device, that another program holds it, that it is gone);
    // "" when there is nothing to add.
    std::string lastErrorAdvice() const;
    // Raw mode at 19200 8N1, receiver on, modem lines ignored, no flow
    // control; DTR and RTS dropped where the device supports it. Bytes
    // with framing or parity errors are marked (PARMRK), not passed on.
    // Shows no message: a failure closes the port and is told by
    // lastError() and setUpFailure().
    bool ConfigurePort();
    // Reads return at once with what is queued; the exchange waits in poll().
    bool SetPortTimeouts();
    // What failed when lastError() is SetUpFailed; empty otherwise.
    const SetUpFailure& setUpFailure() const { return setUpFailure_; }
    void ClosePort();
    // Discards both queues of the driver, and any bytes put back.
    bool PurgePort();

    bool isOpen() const { return isOpen_; }
    bool isConfigured() const { return isConfigured_; }
    // The device stopped working (unplugged, a line error such as a
    // framing, parity or overrun error): every later read and write fails
    // at once until the port is opened again.
    bool hasFailed() const { return failed_; }

    // Writes all size bytes in one write call where the driver takes them,
    // waiting for room for at most 2 ms per byte plus 50 ms in all; false
    // on any failure (closed port, device gone, the time is up).
    bool Write(const std::uint8_t* data, std::size_t size);
    // Hands over bytes put back first, at once; otherwise waits up to
    // timeoutMs for input and reads what is waiting, up to size bytes. A
    // line error fails the port: the bytes before it are handed over, the
    // next read fails. A 0xFF pair is read whole.
    ReadOutcome Read(std::uint8_t* buffer, std::size_t size, int timeoutMs, std::size_t& got);
    // Returns bytes that a reader took but does not use yet (those after
    // the end of a line); the next Read hands them over before anything
    // else. A purge or a new open drops them with the driver's queue.
    void PutBack(const std::uint8_t* data, std::size_t size);

  private:
    void MarkFailed();
    bool OpenFailed(PortError error, int fd);
    bool SetUpFailed(std::string text, std::string caption);
    // The driver's count of framing, parity, overrun and break errors;
    // -1 where the device keeps none (a pseudo-terminal).
    long LineErrorCount() const;

    int portHandle_ = -1;
    bool isOpen_ = false;
    bool isConfigured_ = false;
    bool failed_ = false;
    PortError lastError_ = PortError::None;
    int lastErrno_ = 0;
    SetUpFailure setUpFailure_;
    std::string lastDevice_;  // the device (or port name) the last OpenPort tried
    LineMarkDecoder marks_;
    long lineErrorsAtOpen_ = -1;
    std::string putBack_;  // bytes read ahead, in line order
};

// The sequence Connect runs: open "COM<n>" (or a device path), configure,
// time-outs, purge. The first step that fails ends it and leaves the port
// closed.
bool RunOpenSequence(SerialPort& port, const std::string& portName);
bool RunOpenSequence(SerialPort& port, int portNumber);

}  // namespace haldra::link
