#pragma once
// How a simulated machine is built: which MCU, how its reset line is wired, and the faults
// to inject.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/machine/usb_adapter.h"
#include "sim/mcu_program.h"

namespace q9::sim {

// The parts behind each personality are in personality.h.
enum class Personality : uint8_t {
  Stm32F1,  // STM32F103 high density: bootloader 0x22, Erase (0x43), ID 0x0414, 2 KiB pages
  Gd32F1,   // GD32F103: bootloader 0x10, Extended Erase (0x44), ID 0x0430, 2 KiB pages
  Stm32V3,  // STM32F407: bootloader 0x31, Extended Erase (0x44), ID 0x0413, sectors of 16-128 KiB
};

enum class LineFaultKind : uint8_t {
  Drop,     // the byte never arrives
  Flip,     // it arrives with its lowest bit inverted
  Garbage,  // three bytes of line noise arrive just before it
};

// One fault on the serial line, at byte `byte` (counted from 0) of one direction's stream.
struct LineFault {
  bool toHost = false;  // the machine's answers; otherwise what the host sends
  LineFaultKind kind = LineFaultKind::Drop;
  uint64_t byte = 0;
  bool operator==(const LineFault&) const = default;
};

enum class DtrWiring : uint8_t {
  Normal,    // DTR low holds the MCU in reset
  Inverted,  // DTR high holds the MCU in reset
};

// The MCU's 96-bit unique ID as it lies at its register, in address order.
using UniqueIdBytes = std::array<uint8_t, 12>;

// A unique ID no other machine of this run has, nor (with all but certainty) one in another
// process: a fixed lot and wafer, then a number drawn once per process and counted on.
UniqueIdBytes FreshUniqueId();

// One machine's stay on a production station's adapter: it is connected at `arrive` and
// taken away at `leave` (never, without one).
struct UnitVisit {
  SimTime arrive = 0;
  std::optional<SimTime> leave;
  bool operator==(const UnitVisit&) const = default;
};

struct MachineOptions {
  Personality personality = Personality::Stm32F1;
  DtrWiring dtrWiring = DtrWiring::Normal;
  bool readProtected = false;
  bool dead = false;                  // the MCU never answers
  unsigned nackWriteFrom = 0;         // NACK every Write Memory from the n-th on (1-based; 0 off)
  unsigned nackWriteOnce = 0;         // NACK only the n-th Write Memory (1-based; 0 off)
  bool silentAfterErase = false;      // an erase runs but its final ACK never comes
  bool strayByteBeforeAck = false;    // a stray byte goes out before each erase's final ACK
  double latencyMs = 1.0;             // USB adapter turnaround on the way to the host
  UsbAdapter adapter = UsbAdapter::Ideal;  // which rates the host's adapter can make
  size_t flashSize = 0;               // 0: the part's own size
  uint32_t mcuWriteProtected = 0;     // bit n: the MCU flash's 4 KiB from n x 4 KiB is locked
  std::vector<LineFault> lineFaults;
  std::optional<SimTime> romStartup;  // the bootloader's start-up after reset; empty: the part's
  std::optional<SimTime> unplugAt;    // the USB adapter is pulled out at this moment
  std::optional<SimTime> powerCutAt;  // the machine loses its supply at this moment
  std::optional<SimTime> powerOffFor; // ... and gets it back this much later (never without)
  std::optional<UniqueIdBytes> uniqueId;  // none: one of its own (FreshUniqueId)
  // Machines that come and go on the adapter, in order; between visits nothing answers.
  // Each visit is another unit: its MCU flash erased and a unique ID of its own (the first
  // takes `uniqueId`). Empty: one machine, there from the start. Power cuts do not apply.
  std::vector<UnitVisit> visits;
};

inline constexpr double kLongestLatencyMs = 1000.0;

// Checks a latency given on a command line: empty when it is a number of milliseconds from
// 0 to kLongestLatencyMs, otherwise what is wrong. NaN and infinities are refused; a NaN
// would pass a plain range test and make every arrival time meaningless.
inline std::string LatencyProblem(const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  const bool number = end != text.c_str() && *end == '\0';
  if (number && value >= 0.0 && value <= kLongestLatencyMs) return {};
  return "a latency from 0 to 1000 ms: " + text;
}

// The fault texts of the command lines (fault_options.cpp). Each Parse function leaves its
// output alone and says what is wrong when the text is not understood; each Problem function
// is the same check for a command-line validator (empty when the text is fine).

// KIND@N: KIND drop, flip or garbage for the host's bytes, rx-drop, rx-flip or rx-garbage
// for the machine's; N the byte of that stream, counted from 0.
bool ParseLineFault(std::string_view text, LineFault& fault, std::string* error);
std::string LineFaultProblem(const std::string& text);

// S: a moment in simulated seconds from the machine's start.
bool ParseSimSeconds(std::string_view text, SimTime& at, std::string* error);
std::string SimSecondsProblem(const std::string& text);

// A, B, C...: the machines' visits, each ARRIVE-LEAVE in simulated seconds (LEAVE may be
// left out for the last: it stays), in order and apart.
bool ParseUnitVisits(std::string_view text, std::vector<UnitVisit>& visits, std::string* error);
std::string UnitVisitsProblem(const std::string& text);

// A unique ID as 24 hex digits, in address order.
bool ParseUniqueId(std::string_view text, UniqueIdBytes& id, std::string* error);
std::string UniqueIdProblem(const std::string& text);

// S or S:OFF: the power goes at S and, with OFF, comes back OFF seconds later.
bool ParsePowerCut(std::string_view text, SimTime& at, std::optional<SimTime>& offFor,
                   std::string* error);
std::string PowerCutProblem(const std::string& text);

}  // namespace q9::sim
