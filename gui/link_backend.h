#pragma once
// Where a Download's port and time come from, chosen by the port name the user gave: the
// machine's serial ports and the wall clock, or the built-in simulated machine ("sim"),
// whose port is in-process and whose clock is virtual.
#include <functional>
#include <memory>
#include <string>

#include "serial/serial_port.h"

namespace q9::gui {

class LinkBackend {
 public:
  virtual ~LinkBackend() = default;
  virtual PortOpener& Ports() = 0;
  virtual Clock& Time() = 0;
};

// Serial ports of this computer and the steady clock.
std::unique_ptr<LinkBackend> MakeHardwareBackend();

// The built-in simulated Q9 machine; nullptr when the program was built without it.
std::unique_ptr<LinkBackend> MakeSimulatedMachine();

}  // namespace q9::gui
