#pragma once
// Serial ports on Linux: the ttys under /sys/class/tty with a real device behind them, what
// sysfs tells of the USB adapter behind each, and the stable names of /dev/serial/by-id.
#include <filesystem>
#include <string>
#include <vector>

#include "serial/port_details.h"

namespace q9 {

// "/dev/NAME" for each, in natural order (ttyS2 before ttyS10); `sysClassTty` is the sysfs
// folder to look in.
std::vector<std::string> ListTtyPorts(const std::filesystem::path& sysClassTty);

// Where the system keeps what the functions below read; tests point them at a fake tree.
struct TtyRoots {
  std::filesystem::path sysClassTty = "/sys/class/tty";
  std::filesystem::path dev = "/dev";  // with serial/by-id below it
};

// The path a port name opens: a name with a slash as it is; otherwise DEV/NAME, or the
// by-id link of that name when DEV/NAME does not exist
// ("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0").
std::string TtyPathIn(const std::filesystem::path& dev, const std::string& name);

// The details of the port a name opens (a by-id link leads to its tty). Only the name is
// filled in for a port that is not a USB device.
PortDetails DescribeTtyPort(const TtyRoots& roots, const std::string& name);

// Every port of ListTtyPorts with its details.
std::vector<PortDetails> DescribeTtyPorts(const TtyRoots& roots);

}  // namespace q9
