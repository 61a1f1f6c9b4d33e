#pragma once
// Shorter turnarounds on USB serial adapters under Linux. An adapter holds received bytes
// back until its latency timer runs out (16 ms by default on FTDI chips), and every answer
// of the bootloader and the flash tool waits that long. The serial driver's low-latency
// flag makes ftdi_sio use 1 ms; the FTDI latency timer in sysfs is lowered as well where
// it may be written. Each step is skipped where the driver or the permissions refuse it:
// a port never fails to open over it.
#include <string>

namespace q9 {

// Where the latency timer of the USB serial device behind `devicePath` (after symbolic
// links) lives under `sysRoot`: SYSROOT/bus/usb-serial/devices/ttyUSB0/latency_timer.
std::string LatencyTimerPath(const std::string& sysRoot, const std::string& devicePath);

class TtyLowLatency {
 public:
  // Lowers what it can for the open tty `fd` named `devicePath`.
  void Apply(int fd, const std::string& devicePath, const std::string& sysRoot = "/sys");
  // Puts back what Apply changed, so the port is left as it was found. Before `fd` closes.
  void Restore(int fd);

 private:
  bool flagSet_ = false;           // the low-latency flag was off and this set it
  std::string timerPath_;          // the latency timer that was lowered, if any
  std::string savedTimer_;         // and its value before
};

}  // namespace q9
