#include "sim/machine/usb_adapter.h"

#include <array>
#include <cmath>

namespace q9::sim {
namespace {

struct Named {
  const char* name;
  UsbAdapter adapter;
};
constexpr Named kNames[] = {
    {"ideal", UsbAdapter::Ideal},   {"ft232r", UsbAdapter::Ft232r}, {"ft232h", UsbAdapter::Ft232h},
    {"cp2102", UsbAdapter::Cp2102}, {"cp2104", UsbAdapter::Cp2104}, {"ch340", UsbAdapter::Ch340},
    {"pl2303", UsbAdapter::Pl2303},
};

uint32_t Divided(double clockHz, double divisor) {
  return static_cast<uint32_t>(std::lround(clockHz / divisor));
}

// FTDI: the base clock divided by n + k/8 (n from 2 up), and two special divisors: 1 gives
// the base clock, 1.5 two thirds of it. The nearest rate wins.
uint32_t Ftdi(double baseHz, uint32_t requested) {
  double best = 1.0;
  for (const double special : {1.0, 1.5}) {
    if (std::fabs(baseHz / special - requested) < std::fabs(baseHz / best - requested)) best = special;
  }
  const double eighths = std::round(baseHz * 8.0 / requested);
  if (eighths >= 16 && eighths <= 16383 * 8 &&
      std::fabs(baseHz * 8.0 / eighths - requested) < std::fabs(baseHz / best - requested))
    return Divided(baseHz * 8.0, eighths);
  return Divided(baseHz, best);
}

// An integer divider of a clock, at least `least`.
uint32_t IntegerDivider(double clockHz, uint32_t requested, double least) {
  return Divided(clockHz, std::max(least, std::round(clockHz / requested)));
}

// CP2102/2103: every request within a range gives the table's rate (Silicon Labs AN205,
// table 1; ranges from 115200 up). Below that the rate is served as asked.
struct TableRange {
  uint32_t lowest, highest, rate;
};
constexpr TableRange kCp2102Table[] = {
    {102000, 121854, 115200},  {121855, 143999, 128000}, {144000, 172880, 153600},
    {172881, 237630, 230400},  {237631, 254794, 250000}, {254795, 269473, 256000},
    {269474, 400000, 307200},  {400001, 492430, 460800}, {492431, 537600, 500000},
    {537601, 670254, 576000},  {670255, 1053257, 921600},
};

std::optional<uint32_t> Cp2102Rate(uint32_t requested) {
  if (requested > 1053257) return std::nullopt;
  for (const TableRange& r : kCp2102Table)
    if (requested >= r.lowest && requested <= r.highest) return r.rate;
  return requested;
}

// PL2303HX: rates of its list exactly, any other as 384 MHz over a whole divisor.
constexpr uint32_t kPl2303Direct[] = {115200, 230400, 460800, 614400, 921600, 1228800, 2457600,
                                      3000000, 6000000};

uint32_t Pl2303Rate(uint32_t requested) {
  for (uint32_t direct : kPl2303Direct)
    if (direct == requested) return direct;
  return IntegerDivider(384e6, requested, 64.0);
}

}  // namespace

std::optional<LineSettings> AdapterLine(UsbAdapter adapter, const LineSettings& requested) {
  LineSettings line = requested;
  const uint32_t r = requested.baud;
  if (r == 0) return std::nullopt;
  switch (adapter) {
    case UsbAdapter::Ideal:
      break;
    case UsbAdapter::Ft232r:
      if (r > 3'000'000) return std::nullopt;
      line.baud = Ftdi(3e6, r);
      break;
    case UsbAdapter::Ft232h:
      if (r > 12'000'000) return std::nullopt;
      line.baud = Ftdi(12e6, r);
      break;
    case UsbAdapter::Cp2102: {
      const auto rate = Cp2102Rate(r);
      if (!rate) return std::nullopt;
      line.baud = *rate;
      break;
    }
    case UsbAdapter::Cp2104:
      if (r > 2'000'000) return std::nullopt;
      line.baud = IntegerDivider(24e6, r, 12.0);
      break;
    case UsbAdapter::Ch340:
      if (r > 3'000'000) return std::nullopt;
      line.baud = IntegerDivider(12e6, r, 4.0);
      // Above 500 k the chip stretches its stop bits: 2 at 1 M, 4 at 2 M, 6 at 3 M.
      if (line.baud > 500'000)
        line.stopBits = static_cast<uint8_t>(std::max<long>(2, 2 * std::lround(line.baud / 1e6)));
      break;
    case UsbAdapter::Pl2303:
      if (r > 6'000'000) return std::nullopt;
      line.baud = Pl2303Rate(r);
      break;
  }
  return line;
}

bool ParseUsbAdapter(std::string_view name, UsbAdapter& adapter, std::string* error) {
  for (const Named& n : kNames) {
    if (name == n.name) {
      adapter = n.adapter;
      return true;
    }
  }
  if (error)
    *error = "an adapter is ft232r, ft232h, cp2102, cp2104, ch340 or pl2303, not '" +
             std::string(name) + "'";
  return false;
}

std::string UsbAdapterProblem(const std::string& name) {
  UsbAdapter unused;
  std::string error;
  return ParseUsbAdapter(name, unused, &error) ? std::string() : error;
}

const char* UsbAdapterName(UsbAdapter adapter) {
  for (const Named& n : kNames)
    if (n.adapter == adapter) return n.name;
  return "ideal";
}

}  // namespace q9::sim
