// Win32 serial ports: the comm-state, timeout, purge and escape calls on one handle, with
// synchronous reads and writes.
#include <windows.h>

#include "serial/system_port.h"

namespace q9 {
namespace {

// A read the caller left unbounded (all-zero timeouts) still ends after this long.
constexpr DWORD kLongestWaitMs = 60000;

class Win32Port : public SerialPort {
 public:
  explicit Win32Port(HANDLE handle) : handle_(handle) {}
  ~Win32Port() override { Close(); }

  bool SetLineSettings(const LineSettings& s) override {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(handle_, &dcb)) return false;
    dcb.BaudRate = s.baud;
    dcb.ByteSize = s.dataBits;
    dcb.Parity = s.parity == Parity::Even ? EVENPARITY : NOPARITY;
    dcb.StopBits = s.stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
    dcb.fBinary = TRUE;
    return SetCommState(handle_, &dcb) != 0;
  }

  bool SetTimeouts(const Timeouts& t) override {
    COMMTIMEOUTS ct{};
    GetCommTimeouts(handle_, &ct);
    ct.ReadIntervalTimeout = t.readInterval;
    ct.ReadTotalTimeoutMultiplier = t.readTotalMultiplier;
    ct.ReadTotalTimeoutConstant = t.readTotalConstant;
    if (t.readInterval == 0 && t.readTotalMultiplier == 0 && t.readTotalConstant == 0)
      ct.ReadTotalTimeoutConstant = kLongestWaitMs;
    ct.WriteTotalTimeoutMultiplier = t.writeTotalMultiplier;
    ct.WriteTotalTimeoutConstant = t.writeTotalConstant;
    return SetCommTimeouts(handle_, &ct) != 0;
  }

  bool PurgeReceived() override { return PurgeComm(handle_, PURGE_RXCLEAR) != 0; }
  bool SetRtsLine(bool high) override {
    return EscapeCommFunction(handle_, high ? SETRTS : CLRRTS) != 0;
  }
  bool SetDtrLine(bool high) override {
    return EscapeCommFunction(handle_, high ? SETDTR : CLRDTR) != 0;
  }

  size_t Read(uint8_t* buf, size_t n) override {
    if (handle_ == INVALID_HANDLE_VALUE) return 0;
    DWORD got = 0;
    if (!ReadFile(handle_, buf, static_cast<DWORD>(n), &got, nullptr)) {
      // What an unplugged USB adapter answers from then on.
      const DWORD why = GetLastError();
      if (why == ERROR_ACCESS_DENIED || why == ERROR_BAD_COMMAND || why == ERROR_GEN_FAILURE ||
          why == ERROR_DEVICE_REMOVED || why == ERROR_INVALID_HANDLE)
        lost_ = true;
      return 0;
    }
    return got;
  }
  bool Lost() const override { return lost_; }

  size_t Write(const uint8_t* buf, size_t n) override {
    if (handle_ == INVALID_HANDLE_VALUE) return 0;
    DWORD sent = 0;
    if (!WriteFile(handle_, buf, static_cast<DWORD>(n), &sent, nullptr)) return 0;
    return sent;
  }

  void Close() override {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_;
  bool lost_ = false;
};

class Win32Opener : public PortOpener {
 public:
  std::unique_ptr<SerialPort> Open(const std::string& name, PortPurpose purpose,
                                   OpenError* error) override {
    // The bootloader phase opens the device namespace name, which also reaches COM10 and up.
    const std::string path = purpose == PortPurpose::Bootloader ? "\\\\.\\" + name : name;
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           0, nullptr);
    OpenError why = OpenError::None;
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD code = GetLastError();
      why = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? OpenError::NotFound
            : code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION ? OpenError::Busy
                                                                              : OpenError::Other;
    }
    if (error) *error = why;
    if (why != OpenError::None) return nullptr;
    return std::make_unique<Win32Port>(h);
  }
};

}  // namespace

std::unique_ptr<PortOpener> MakeSystemPortOpener() { return std::make_unique<Win32Opener>(); }

}  // namespace q9
