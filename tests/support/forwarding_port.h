#pragma once
// A port handed out by a test's PortOpener that passes every call to a port the test keeps,
// so the test can look at that port after the code under test has closed and dropped its own.
#include <memory>
#include <string>

#include "serial/serial_port.h"

namespace q9::test {

class ForwardingPort : public SerialPort {
 public:
  explicit ForwardingPort(SerialPort& target) : t_(target) {}
  bool SetLineSettings(const LineSettings& s) override { return t_.SetLineSettings(s); }
  bool SetTimeouts(const Timeouts& t) override { return t_.SetTimeouts(t); }
  bool PurgeReceived() override { return t_.PurgeReceived(); }
  bool SetRtsLine(bool high) override { return t_.SetRtsLine(high); }
  bool SetDtrLine(bool high) override { return t_.SetDtrLine(high); }
  size_t Read(uint8_t* buf, size_t n) override { return t_.Read(buf, n); }
  size_t Write(const uint8_t* buf, size_t n) override { return t_.Write(buf, n); }
  void Close() override { t_.Close(); }
  bool Lost() const override { return t_.Lost(); }
  void WatchStop(const StopRequest* stop) override { t_.WatchStop(stop); }

 private:
  SerialPort& t_;
};

// Hands out a ForwardingPort to the same port at every Open.
class ForwardingOpener : public PortOpener {
 public:
  explicit ForwardingOpener(SerialPort& target) : t_(target) {}
  std::unique_ptr<SerialPort> Open(const std::string&, PortPurpose, OpenError*) override {
    return std::make_unique<ForwardingPort>(t_);
  }

 private:
  SerialPort& t_;
};

}  // namespace q9::test
