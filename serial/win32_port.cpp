// Win32 serial ports: the comm-state, timeout, purge and escape calls on one handle, with
// synchronous reads and writes.
#include <windows.h>

#include <algorithm>
#include <cstdint>

#include "serial/port_deadlines.h"
#include "serial/stop_request.h"
#include "serial/system_port.h"

namespace q9 {
namespace {

// How early the driver's timer may fire.
constexpr int64_t kTimerSlackUs = 2000;

using port_deadlines::NowUs;
using port_deadlines::Us;

// What an unplugged USB adapter answers from then on.
bool DeviceGone(DWORD error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_BAD_COMMAND ||
         error == ERROR_GEN_FAILURE || error == ERROR_DEVICE_REMOVED ||
         error == ERROR_INVALID_HANDLE;
}

// Sets every field of the device control block that the link depends on. A driver keeps
// what an earlier program left in it: XON/XOFF would swallow a 0x13 from the machine and
// stop our output for good, a handshake mode on DTR or RTS would make the reset lines
// refuse our calls, and fAbortOnError would stop all I/O after one parity error.
void SetLinkFields(DCB& dcb, const LineSettings& s) {
  dcb.BaudRate = s.baud;
  dcb.ByteSize = s.dataBits;
  dcb.Parity = s.parity == Parity::Even ? EVENPARITY : NOPARITY;
  dcb.StopBits = s.stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
  dcb.fBinary = TRUE;
  dcb.fParity = s.parity != Parity::None;
  // No flow control of any kind.
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fTXContinueOnXoff = TRUE;
  // DTR and RTS are ours to drive. A line already on or off stays as it is; a line in a
  // handshake or toggle mode is taken over at the level it idles at.
  if (dcb.fDtrControl != DTR_CONTROL_DISABLE) dcb.fDtrControl = DTR_CONTROL_ENABLE;
  if (dcb.fRtsControl != RTS_CONTROL_DISABLE) dcb.fRtsControl = RTS_CONTROL_ENABLE;
  // Every byte reaches us as it came.
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fAbortOnError = FALSE;
}

class Win32Port : public SerialPort {
 public:
  // The port's settings and timeouts as they were before: put back when it closes, so the
  // next program finds the driver as we found it.
  explicit Win32Port(HANDLE handle) : handle_(handle) {
    saved_.DCBlength = sizeof saved_;
    savedState_ = GetCommState(handle_, &saved_) != 0;
    savedTimeouts_ = GetCommTimeouts(handle_, &savedTimeoutValues_) != 0;
  }
  ~Win32Port() override { Close(); }

  bool SetLineSettings(const LineSettings& s) override {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(handle_, &dcb)) return false;
    SetLinkFields(dcb, s);
    return SetCommState(handle_, &dcb) != 0;
  }

  // The write timeouts go to the driver as they are. A read's total is counted here and
  // handed to the driver a piece at a time (ReadPiece), so that a read can end on a stop;
  // each piece keeps the read interval, which the driver measures best.
  bool SetTimeouts(const Timeouts& t) override {
    timeouts_ = t;
    driverReadTotal_ = 0;
    return ApplyTimeouts(static_cast<DWORD>(port_deadlines::kLongestWaitMs));
  }

  bool PurgeReceived() override { return PurgeComm(handle_, PURGE_RXCLEAR) != 0; }
  bool SetRtsLine(bool high) override {
    return EscapeCommFunction(handle_, high ? SETRTS : CLRRTS) != 0;
  }
  bool SetDtrLine(bool high) override {
    return EscapeCommFunction(handle_, high ? SETDTR : CLRDTR) != 0;
  }

  // The timeout model of SetTimeouts: all n bytes, or the interval after a byte, or the
  // total. A transfer may move part of its bytes and then fail: the count says what moved,
  // and those bytes are kept.
  size_t Read(uint8_t* buf, size_t n) override {
    if (handle_ == INVALID_HANDLE_VALUE || n == 0) return 0;
    const Timeouts& t = timeouts_;
    const int64_t total =
        port_deadlines::TotalDeadline(NowUs(), t.readTotalMultiplier, t.readTotalConstant, n);
    size_t got = 0;
    int64_t lastByte = 0;
    for (;;) {
      if (StopRequested(stop_)) return got;
      const int64_t deadline = port_deadlines::ReadDeadline(total, t, got, lastByte);
      const int64_t now = NowUs();
      if (now >= deadline) return got;
      int64_t wait = deadline - now;
      if (stop_) wait = std::min<int64_t>(wait, Us(kStopCheckMs));
      if (!ApplyTimeouts(static_cast<DWORD>((wait + 999) / 1000))) return got;
      DWORD part = 0;
      const BOOL ok = ReadFile(handle_, buf + got, static_cast<DWORD>(n - got), &part, nullptr);
      const int64_t after = NowUs();
      if (part > n - got) part = static_cast<DWORD>(n - got);
      if (!ok) {
        if (DeviceGone(GetLastError())) lost_ = true;
        return got + part;
      }
      if (part == 0) continue;
      got += part;
      lastByte = after;
      if (got == n) return got;
      // The driver ended the piece well before its time: the interval passed after a byte.
      // (A piece that ran its time may have had bytes until its end: the interval is then
      // counted from here, at most one interval late.)
      if (t.readInterval != 0 && after - now + kTimerSlackUs < wait) return got;
    }
  }
  bool Lost() const override { return lost_; }
  void WatchStop(const StopRequest* stop) override { stop_ = stop; }

  size_t Write(const uint8_t* buf, size_t n) override {
    if (handle_ == INVALID_HANDLE_VALUE) return 0;
    DWORD sent = 0;
    if (!WriteFile(handle_, buf, static_cast<DWORD>(n), &sent, nullptr) &&
        DeviceGone(GetLastError()))
      lost_ = true;
    return sent <= n ? sent : n;
  }

  void Close() override {
    if (handle_ != INVALID_HANDLE_VALUE) {
      if (savedState_) SetCommState(handle_, &saved_);
      if (savedTimeouts_) SetCommTimeouts(handle_, &savedTimeoutValues_);
      CloseHandle(handle_);
    }
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  // The driver's timeouts for the next piece of a read: the interval as asked, `readTotal`
  // for the whole piece; the write timeouts as asked. Only a change is passed on.
  bool ApplyTimeouts(DWORD readTotal) {
    if (readTotal == driverReadTotal_) return true;
    COMMTIMEOUTS ct{};
    ct.ReadIntervalTimeout = timeouts_.readInterval;
    ct.ReadTotalTimeoutMultiplier = 0;
    ct.ReadTotalTimeoutConstant = readTotal;
    ct.WriteTotalTimeoutMultiplier = timeouts_.writeTotalMultiplier;
    ct.WriteTotalTimeoutConstant = timeouts_.writeTotalConstant;
    if (!SetCommTimeouts(handle_, &ct)) return false;
    driverReadTotal_ = readTotal;
    return true;
  }

  HANDLE handle_;
  DCB saved_{};
  bool savedState_ = false;
  COMMTIMEOUTS savedTimeoutValues_{};
  bool savedTimeouts_ = false;
  bool lost_ = false;
  Timeouts timeouts_{};
  DWORD driverReadTotal_ = 0;  // 0: not set yet
  const StopRequest* stop_ = nullptr;
};

// The device namespace name: "COM12" becomes "\\.\COM12", the only form that reaches COM10
// and above; a name given in that form already is taken as it is.
std::string DevicePath(const std::string& name) {
  const std::string prefix = "\\\\.\\";
  return name.rfind(prefix, 0) == 0 ? name : prefix + name;
}

class Win32Opener : public PortOpener {
 public:
  std::unique_ptr<SerialPort> Open(const std::string& name, PortPurpose /*purpose*/,
                                   OpenError* error) override {
    const std::string path = DevicePath(name);
    HANDLE h = name.empty() ? INVALID_HANDLE_VALUE
                            : CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                          OPEN_EXISTING, 0, nullptr);
    OpenError why = OpenError::None;
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD code = name.empty() ? ERROR_FILE_NOT_FOUND : GetLastError();
      why = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? OpenError::NotFound
            : code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION ? OpenError::Busy
                                                                              : OpenError::Other;
    } else {
      // A name can reach a file or another device; only a serial port has a comm state.
      DCB dcb{};
      dcb.DCBlength = sizeof dcb;
      if (GetFileType(h) != FILE_TYPE_CHAR || !GetCommState(h, &dcb)) {
        CloseHandle(h);
        why = OpenError::NotASerialPort;
      }
    }
    if (error) *error = why;
    if (why != OpenError::None) return nullptr;
    return std::make_unique<Win32Port>(h);
  }
};

}  // namespace

std::unique_ptr<PortOpener> MakeSystemPortOpener() { return std::make_unique<Win32Opener>(); }

}  // namespace q9
