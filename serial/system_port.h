#pragma once
// The platform's serial ports, discovery and clock: the tty backend on Linux, Win32 on
// Windows. Only front ends include this.
#include <memory>
#include <string>
#include <vector>

#include "serial/port_details.h"
#include "serial/serial_port.h"

namespace q9 {

std::unique_ptr<PortOpener> MakeSystemPortOpener();
std::unique_ptr<Clock> MakeSystemClock();

// The port list's items, first one to be selected: "no COM" when there is no port; empty
// when the platform cannot tell. A registry value that cannot be read as a port stops the
// discovery with its message in *error and no items.
std::vector<std::string> DiscoverPorts(std::string* error = nullptr);

// The same ports with what the system knows of each (`ports --long`); no items where
// DiscoverPorts has none to offer.
std::vector<PortDetails> DescribeSystemPorts(std::string* error = nullptr);

// What the system knows of the port a name opens; only the name when it knows nothing.
PortDetails DescribeSystemPort(const std::string& name);

// Another program that holds the port open, as "PID 1234 (picocom)", where a lock file or
// the system tells; empty when none does.
std::string DescribePortHolder(const std::string& name);

}  // namespace q9
