#pragma once
// The Linux tty backend, exposed for tests that drive it over a pseudo-terminal.
#include <memory>
#include <string>

#include "serial/serial_port.h"

namespace q9 {

// A name without a slash is looked up under /dev, then under /dev/serial/by-id. Anything
// that is not a tty is refused.
std::unique_ptr<SerialPort> OpenTtyPort(const std::string& name, OpenError* error);

// The path a port name opens.
std::string TtyPathFor(const std::string& name);

}  // namespace q9
