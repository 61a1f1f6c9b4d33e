// Linux serial ports through termios2, so that every speed (256000 has no B constant) is
// set the same way.
#include "serial/tty_port.h"

#include <asm/termios.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "serial/port_deadlines.h"
#include "serial/port_lock.h"
#include "serial/stop_request.h"
#include "serial/system_port.h"
#include "serial/tty_discovery.h"
#include "serial/tty_low_latency.h"

// <sys/ioctl.h> brings glibc's termios, which clashes with the kernel's termios2 above.
extern "C" int ioctl(int fd, unsigned long request, ...);

namespace q9 {
namespace {

using port_deadlines::NowUs;
using port_deadlines::Us;

class TtyPort : public SerialPort {
 public:
  // The port's settings as they were before: put back when it closes.
  TtyPort(int fd, const std::string& path, std::unique_ptr<PortLockFile> lock)
      : fd_(fd), lock_(std::move(lock)) {
    savedTermios_ = ioctl(fd_, TCGETS2, &termios_) == 0;
    lowLatency_.Apply(fd_, path);
  }
  ~TtyPort() override { Close(); }

  bool SetLineSettings(const LineSettings& s) override {
    struct termios2 tio {};
    if (fd_ < 0 || ioctl(fd_, TCGETS2, &tio) != 0) return false;
    tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                          ICRNL | IXON | IXOFF | IXANY | INPCK);
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT) | CSIZE | PARENB | PARODD |
                                          CSTOPB | CRTSCTS);
    tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT) | CLOCAL | CREAD;
    tio.c_cflag |= s.dataBits == 7 ? CS7 : CS8;
    if (s.parity == Parity::Even) tio.c_cflag |= PARENB;
    if (s.stopBits == 2) tio.c_cflag |= CSTOPB;
    tio.c_ispeed = s.baud;
    tio.c_ospeed = s.baud;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    // A pty drops parity silently; its result says nothing about that.
    return ioctl(fd_, TCSETS2, &tio) == 0;
  }

  bool SetTimeouts(const Timeouts& t) override {
    timeouts_ = t;
    return fd_ >= 0;
  }

  bool PurgeReceived() override { return fd_ >= 0 && ioctl(fd_, TCFLSH, TCIFLUSH) == 0; }

  bool Lost() const override { return lost_; }
  void WatchStop(const StopRequest* stop) override { stop_ = stop; }
  bool SetRtsLine(bool high) override { return SetModemLine(TIOCM_RTS, high); }
  bool SetDtrLine(bool high) override { return SetModemLine(TIOCM_DTR, high); }

  size_t Read(uint8_t* buf, size_t n) override {
    if (fd_ < 0 || n == 0) return 0;
    const int64_t total = port_deadlines::TotalDeadline(
        NowUs(), timeouts_.readTotalMultiplier, timeouts_.readTotalConstant, n);
    size_t got = 0;
    int64_t lastByte = 0;
    for (;;) {
      if (StopRequested(stop_)) return got;
      const int64_t deadline = port_deadlines::ReadDeadline(total, timeouts_, got, lastByte);
      // Past the deadline the port is looked at once more without waiting: a byte that came
      // in time counts even when this process was not running as the time ran out.
      const int64_t now = NowUs();
      const bool lastLook = now >= deadline;
      pollfd p{fd_, POLLIN, 0};
      const int ready = poll(&p, 1, lastLook ? 0 : WaitSlice(deadline - now));
      if (ready < 0 && errno == EINTR && !lastLook) continue;
      if (ready <= 0 && lastLook) return got;
      if (ready < 0) return got;
      if (ready == 0) continue;  // the slice or the whole wait is over: looked at above
      if (p.revents & (POLLERR | POLLNVAL)) {
        lost_ = true;
        return got;
      }
      const ssize_t r = read(fd_, buf + got, n - got);
      if (r < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (r <= 0) {  // the other end is gone
        lost_ = true;
        return got;
      }
      got += static_cast<size_t>(r);
      lastByte = NowUs();
      if (got == n) return got;
    }
  }

  size_t Write(const uint8_t* buf, size_t n) override {
    if (fd_ < 0) return 0;
    const int64_t deadline = port_deadlines::TotalDeadline(
        NowUs(), timeouts_.writeTotalMultiplier, timeouts_.writeTotalConstant, n);
    size_t sent = 0;
    while (sent < n) {
      // A line that takes nothing (a stuck adapter) is left part-way on a stop.
      if (StopRequested(stop_)) break;
      const ssize_t w = write(fd_, buf + sent, n - sent);
      if (w > 0) {
        sent += static_cast<size_t>(w);
        continue;
      }
      if (w < 0 && errno != EAGAIN && errno != EINTR) break;
      const int64_t now = NowUs();
      if (now >= deadline) break;
      pollfd p{fd_, POLLOUT, 0};
      poll(&p, 1, WaitSlice(deadline - now));
    }
    return sent;
  }

  void Close() override {
    if (fd_ >= 0) {
      // At once: output still queued goes out at the restored speed rather than held up.
      if (savedTermios_) ioctl(fd_, TCSETS2, &termios_);
      lowLatency_.Restore(fd_);
      ioctl(fd_, TIOCNXCL);
      close(fd_);  // ends the flock too
    }
    fd_ = -1;
    lock_.reset();
  }

 private:
  // How long one poll may wait, in whole milliseconds rounded up: all of `us`, or a slice
  // of it while a stop can come.
  int WaitSlice(int64_t us) const {
    const int64_t ms = (us + 999) / 1000;
    return static_cast<int>(stop_ ? std::min<int64_t>(ms, kStopCheckMs) : ms);
  }

  bool SetModemLine(int line, bool high) {
    // A pty has no modem lines: the call fails and nothing else changes.
    return fd_ >= 0 && ioctl(fd_, high ? TIOCMBIS : TIOCMBIC, &line) == 0;
  }

  int fd_;
  std::unique_ptr<PortLockFile> lock_;  // null where the lock folder is not ours to write
  struct termios2 termios_ {};
  bool savedTermios_ = false;
  TtyLowLatency lowLatency_;
  bool lost_ = false;
  Timeouts timeouts_{};
  const StopRequest* stop_ = nullptr;
};

class TtyOpener : public PortOpener {
 public:
  std::unique_ptr<SerialPort> Open(const std::string& name, PortPurpose /*purpose*/,
                                   OpenError* error) override {
    return OpenTtyPort(name, error);
  }
  std::string OpenFailureReason(const std::string& name, OpenError why) override {
    return why == OpenError::Busy ? InUseReason(FindPortHolder(name)) : OpenErrorReason(why);
  }
  std::unique_ptr<PortReservation> Reserve(const std::string& name) override {
    struct LockFileHeld : PortReservation {
      std::unique_ptr<PortLockFile> lock;
    };
    auto held = std::make_unique<LockFileHeld>();
    held->lock = PortLockFile::Take(TtyPathFor(name), nullptr);
    if (!held->lock) return nullptr;
    return held;
  }
};

}  // namespace

std::string TtyPathFor(const std::string& name) { return TtyPathIn("/dev", name); }

std::unique_ptr<SerialPort> OpenTtyPort(const std::string& name, OpenError* error) {
  OpenError why = OpenError::None;
  const std::string path = TtyPathFor(name);
  // The lock file first, as the convention has it: a port held by another program is not
  // opened at all, so its lines are left alone.
  std::optional<PortHolder> holder;
  std::unique_ptr<PortLockFile> lock = name.empty() ? nullptr : PortLockFile::Take(path, &holder);
  const int fd = name.empty() || holder
                     ? -1
                     : open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (holder) {
    why = OpenError::Busy;
  } else if (fd < 0) {
    why = errno == EACCES || errno == EPERM ? OpenError::PermissionDenied
          : errno == ENOENT || name.empty() ? OpenError::NotFound
          : errno == EBUSY                  ? OpenError::Busy
                                            : OpenError::Other;
  } else if (!isatty(fd)) {
    close(fd);
    why = OpenError::NotASerialPort;
  } else if ((ioctl(fd, TIOCEXCL) != 0 && errno == EBUSY) || !LockOpenTty(fd)) {
    // TIOCEXCL keeps out other users' opens, the flock every other updater, root's too.
    close(fd);
    why = OpenError::Busy;
  }
  if (error) *error = why;
  if (why != OpenError::None) return nullptr;
  return std::make_unique<TtyPort>(fd, path, std::move(lock));
}

std::unique_ptr<PortOpener> MakeSystemPortOpener() { return std::make_unique<TtyOpener>(); }

std::vector<std::string> DiscoverPorts(std::string* /*error*/) {
  auto ports = ListTtyPorts("/sys/class/tty");
  if (ports.empty()) ports.push_back("no COM");
  return ports;
}

std::vector<PortDetails> DescribeSystemPorts(std::string* /*error*/) {
  auto ports = DescribeTtyPorts(TtyRoots{});
  if (ports.empty()) {
    PortDetails none;
    none.name = "no COM";
    ports.push_back(none);
  }
  return ports;
}

PortDetails DescribeSystemPort(const std::string& name) {
  return DescribeTtyPort(TtyRoots{}, name);
}


}  // namespace q9
