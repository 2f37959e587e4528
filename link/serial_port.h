// The serial port the unit hangs on: opened exclusively, raw 19200 8N1, no
// flow control, DTR and RTS held off.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace haldra::link {

// Outcome of waiting for and reading one chunk from the port.
enum class ReadOutcome { Bytes, Timeout, Failed };

class SerialPort {
  public:
    SerialPort() = default;
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // portName is "COMn" (resolved through the port map) or a device path.
    // Shows no message; sets or clears isOpen.
    bool OpenPort(const std::string& portName);
    // Raw mode at 19200 8N1, receiver on, modem lines ignored, no flow
    // control; DTR and RTS dropped where the device supports it.
    bool ConfigurePort();
    // Reads return at once with what is queued; the exchange waits in poll().
    bool SetPortTimeouts();
    void ClosePort();
    // Discards both queues of the driver.
    bool PurgePort();

    bool isOpen() const { return isOpen_; }
    bool isConfigured() const { return isConfigured_; }
    // The device stopped working (unplugged, line error): every later read
    // and write fails at once until the port is opened again.
    bool hasFailed() const { return failed_; }

    // Writes one byte; false on any failure (closed port, device gone, a
    // write that would block past the time-out).
    bool WriteByte(std::uint8_t byte);
    // Waits up to timeoutMs for input, then reads up to size bytes.
    ReadOutcome Read(std::uint8_t* buffer, std::size_t size, int timeoutMs, std::size_t& got);

  private:
    void MarkFailed();

    int portHandle_ = -1;
    bool isOpen_ = false;
    bool isConfigured_ = false;
    bool failed_ = false;
};

// The sequence Connect runs: open "COM<n>", configure, time-outs, purge.
// The first step that fails ends it (the port is closed where it was open).
bool RunOpenSequence(SerialPort& port, int portNumber);

}  // namespace haldra::link
