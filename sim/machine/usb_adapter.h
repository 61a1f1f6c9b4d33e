#pragma once
// The USB serial adapter between the host and the machine's serial line: which rates it can
// make of a requested one, and how its characters look. Each maker divides a clock of its own
// (or looks the rate up in a table), so a requested rate comes out exact, a little off, or
// not at all; the CH340 also sends long stop bits above 500 kbit/s.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "serial/serial_port.h"

namespace q9::sim {

enum class UsbAdapter : uint8_t {
  Ideal,   // any rate, exactly (the default of the simulated machine)
  Ft232r,  // 3 MHz / (n + k/8); 3 M and 2 M special; up to 3 Mbit/s
  Ft232h,  // 12 MHz / (n + k/8); 12 M and 8 M special; up to 12 Mbit/s
  Cp2102,  // a fixed table, up to 921600; 1053258 and up not served
  Cp2104,  // 24 MHz / n; up to 2 Mbit/s
  Ch340,   // 12 MHz / n; above 500 kbit/s two stop bits per Mbit/s
  Pl2303,  // a list of direct rates, otherwise 384 MHz / n; up to 6 Mbit/s
};

// The line the adapter makes of `requested`, or nothing when its driver refuses the rate.
std::optional<LineSettings> AdapterLine(UsbAdapter adapter, const LineSettings& requested);

// ft232r, ft232h, cp2102, cp2104, ch340, pl2303 (and ideal). Leaves `adapter` alone and says
// what is wrong when the name is not one of them.
bool ParseUsbAdapter(std::string_view name, UsbAdapter& adapter, std::string* error);
std::string UsbAdapterProblem(const std::string& name);
const char* UsbAdapterName(UsbAdapter adapter);

}  // namespace q9::sim
