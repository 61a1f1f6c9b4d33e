#pragma once
// Openers that stand between a Download and the opener of its port, to watch or trace it.
// Each passes on every call it does not add to: a wrapper that kept only Open would lose the
// reason a failed open gives ("in use by PID 1234 (picocom)") and the hold that keeps the
// machine the Download's from its first phase to its last.
#include <memory>
#include <string>

#include "serial/serial_port.h"

namespace q9 {

class OpenerWrapper : public PortOpener {
 public:
  explicit OpenerWrapper(PortOpener& inner) : inner_(inner) {}
  std::unique_ptr<SerialPort> Open(const std::string& name, PortPurpose purpose,
                                   OpenError* error) override {
    return inner_.Open(name, purpose, error);
  }
  std::string OpenFailureReason(const std::string& name, OpenError why) override {
    return inner_.OpenFailureReason(name, why);
  }
  std::unique_ptr<PortReservation> Reserve(const std::string& name) override {
    return inner_.Reserve(name);
  }

 protected:
  PortOpener& Inner() { return inner_; }

 private:
  PortOpener& inner_;
};

// Remembers why the last open failed and whether any open succeeded: the hint after a
// failure and whether the Download began come from it.
class WatchingOpener final : public OpenerWrapper {
 public:
  using OpenerWrapper::OpenerWrapper;
  std::unique_ptr<SerialPort> Open(const std::string& name, PortPurpose purpose,
                                   OpenError* error) override {
    OpenError why = OpenError::None;
    std::unique_ptr<SerialPort> port = Inner().Open(name, purpose, &why);
    last_ = port ? OpenError::None : why;
    opened_ = opened_ || port != nullptr;
    if (error) *error = why;
    return port;
  }
  OpenError LastError() const { return last_; }
  // The failure of the last open, once: a later message is not about it.
  OpenError TakeLastError() {
    const OpenError why = last_;
    last_ = OpenError::None;
    return why;
  }
  bool Opened() const { return opened_; }

 private:
  OpenError last_ = OpenError::None;
  bool opened_ = false;
};

}  // namespace q9
