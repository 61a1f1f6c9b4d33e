#include "serial/tty_low_latency.h"

#include <linux/serial.h>
#include <sys/ioctl.h>

#include <filesystem>
#include <fstream>
#include <system_error>

namespace q9 {
namespace {

constexpr int kLowestTimerMs = 1;
constexpr int kLowLatencyFlag = static_cast<int>(ASYNC_LOW_LATENCY);

bool ReadTimer(const std::string& path, int& ms) {
  std::ifstream in(path);
  return static_cast<bool>(in >> ms);
}

// A sysfs attribute takes its value in one write; the stream writes it when it closes.
bool WriteTimer(const std::string& path, const std::string& value) {
  std::ofstream out(path);
  out << value;
  out.close();
  return !out.fail();
}

}  // namespace

std::string LatencyTimerPath(const std::string& sysRoot, const std::string& devicePath) {
  std::error_code ec;
  // /dev/serial/by-id/... names are links to the ttyUSBn node.
  std::filesystem::path device = std::filesystem::canonical(devicePath, ec);
  if (ec) device = devicePath;
  return sysRoot + "/bus/usb-serial/devices/" + device.filename().string() + "/latency_timer";
}

void TtyLowLatency::Apply(int fd, const std::string& devicePath, const std::string& sysRoot) {
  serial_struct serial{};
  // A pty or a driver without the call answers ENOTTY; that is all right.
  if (fd >= 0 && ioctl(fd, TIOCGSERIAL, &serial) == 0 && !(serial.flags & kLowLatencyFlag)) {
    serial.flags |= kLowLatencyFlag;
    flagSet_ = ioctl(fd, TIOCSSERIAL, &serial) == 0;
  }
  const std::string path = LatencyTimerPath(sysRoot, devicePath);
  int ms = 0;
  if (!ReadTimer(path, ms) || ms <= kLowestTimerMs) return;
  if (WriteTimer(path, std::to_string(kLowestTimerMs))) {
    timerPath_ = path;
    savedTimer_ = std::to_string(ms);
  }
}

void TtyLowLatency::Restore(int fd) {
  // The flag first: taking it away makes the driver set the timer from sysfs again.
  serial_struct serial{};
  if (flagSet_ && fd >= 0 && ioctl(fd, TIOCGSERIAL, &serial) == 0) {
    serial.flags &= ~kLowLatencyFlag;
    ioctl(fd, TIOCSSERIAL, &serial);
  }
  flagSet_ = false;
  if (!timerPath_.empty()) WriteTimer(timerPath_, savedTimer_);
  timerPath_.clear();
}

}  // namespace q9
