#pragma once
// The seam between the core and a serial line: a real tty, a Win32 COM port, or the
// simulated machine's in-process port. Nothing above this seam includes an OS header.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace q9 {

class StopRequest;

enum class Parity : uint8_t { None, Even };

struct LineSettings {
  uint32_t baud = 9600;
  uint8_t dataBits = 8;
  Parity parity = Parity::None;
  uint8_t stopBits = 1;
  bool operator==(const LineSettings&) const = default;
};

// The Win32 timeout model, in milliseconds. A read of n bytes returns when n bytes have
// arrived, when `readInterval` passes after a received byte without another one, or when
// readTotalMultiplier * n + readTotalConstant have passed in all; it then returns what it
// has, possibly nothing. A zero interval or zero total disables that limit; all zero means
// "wait for n bytes" and is never used by the updater.
struct Timeouts {
  uint32_t readInterval = 0;
  uint32_t readTotalMultiplier = 0;
  uint32_t readTotalConstant = 0;
  uint32_t writeTotalMultiplier = 0;
  uint32_t writeTotalConstant = 0;
  bool operator==(const Timeouts&) const = default;
};

class SerialPort {
 public:
  virtual ~SerialPort() = default;
  // Each returns whether the driver accepted the call; callers mostly ignore it.
  virtual bool SetLineSettings(const LineSettings& settings) = 0;
  virtual bool SetTimeouts(const Timeouts& timeouts) = 0;
  virtual bool PurgeReceived() = 0;          // drop bytes received and not yet read
  virtual bool SetRtsLine(bool high) = 0;    // raw RTS, no polarity mapping
  virtual bool SetDtrLine(bool high) = 0;    // raw DTR, no polarity mapping
  // Blocking read within the timeouts; returns the number of bytes stored in buf.
  virtual size_t Read(uint8_t* buf, size_t n) = 0;
  // Blocking write; returns the number of bytes handed to the line.
  virtual size_t Write(const uint8_t* buf, size_t n) = 0;
  virtual void Close() = 0;
  // The device has gone (an unplugged USB adapter): every further read and write fails at
  // once, so waits on it can end now instead of at their bounds.
  virtual bool Lost() const = 0;
  // From now on a Read or Write that waits ends soon (within kStopCheckMs) after `stop` is
  // requested, with what it has so far; nullptr watches nothing. A port whose every wait is
  // short, or passes in virtual time, need not watch: the phases look at the request
  // between their reads.
  virtual void WatchStop(const StopRequest* stop) { (void)stop; }
};

// Why an open failed. The message box text is the same for all; front ends may add a hint.
enum class OpenError : uint8_t { None, NotFound, PermissionDenied, Busy, NotASerialPort, Other };

// The reason in words, for the front ends that show more than the message box's text.
constexpr const char* OpenErrorReason(OpenError error) {
  switch (error) {
    case OpenError::None: return "";
    case OpenError::NotFound: return "no such port";
    case OpenError::PermissionDenied: return "permission denied";
    case OpenError::Busy: return "in use by another program";
    case OpenError::NotASerialPort: return "not a serial port";
    case OpenError::Other: break;
  }
  return "the system refused to open it";
}

// Which phase opens the port. Backends open the same device for both (on Win32 always by its
// device path "\\.\COMn", the only form that reaches COM10 and above).
enum class PortPurpose : uint8_t { Bootloader, FlashTool };

// A port kept for this program between the opens of one Download; released when it goes.
class PortReservation {
 public:
  virtual ~PortReservation() = default;
};

// The port name that stands for the built-in simulated machine, in both faces.
inline constexpr const char* kSimulatedPortName = "sim";

class PortOpener {
 public:
  virtual ~PortOpener() = default;
  // Opens the port the user named (the port list's text). Never throws.
  virtual std::unique_ptr<SerialPort> Open(const std::string& name, PortPurpose purpose,
                                           OpenError* error) = 0;
  // Why an open of `name` failed, in words: OpenErrorReason(why), or more where the platform
  // knows more ("in use by PID 1234 (picocom)").
  virtual std::string OpenFailureReason(const std::string& name, OpenError why) {
    (void)name;
    return OpenErrorReason(why);
  }
  // Keeps `name` for this program until the returned object goes, across the phases that
  // open and close it, so that no other updater takes the machine in between. Nullptr where
  // there is no such hold; each open still refuses a port that another program holds.
  virtual std::unique_ptr<PortReservation> Reserve(const std::string& name) {
    (void)name;
    return nullptr;
  }
};

// Time as the core sees it. The real clock sleeps; the simulated machine's clock
// advances virtual time.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual void SleepMs(uint32_t ms) = 0;
  virtual uint32_t TickMs() = 0;   // milliseconds, wraps; compare as unsigned differences
};

}  // namespace q9
