#pragma once
// Another program that has a port open beside this one. It may read what the machine
// answers before this program does, so that a good machine looks dead or miswired: a
// terminal left open on the port, a modem manager probing it.
#include <optional>
#include <string>

#include "serial/port_lock.h"

namespace q9::cli {

// The program other than this one that has `port` open, where the system tells; never the
// other end of a pseudo-terminal (a simulated machine, a terminal emulator), which is the
// line's far side, not a reader beside us. Nothing on Windows, where a COM port opens for
// one program at a time.
std::optional<PortHolder> OtherReaderOf(const std::string& port);

}  // namespace q9::cli
