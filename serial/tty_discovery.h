#pragma once
// Serial ports on Linux: the ttys under /sys/class/tty with a real device behind them.
#include <filesystem>
#include <string>
#include <vector>

namespace q9 {

// "/dev/NAME" for each, in natural order (ttyS2 before ttyS10); `sysClassTty` is the sysfs
// folder to look in.
std::vector<std::string> ListTtyPorts(const std::filesystem::path& sysClassTty);

}  // namespace q9
