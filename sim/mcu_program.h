#pragma once
// The seam inside the simulated machine between the board wiring / ROM bootloader model
// and whatever executes the program in the MCU's flash (the emulated Cortex-M3 running the
// real image, or a stand-in in tests).
#include <cstdint>
#include <vector>

#include "serial/serial_port.h"

namespace q9::sim {

using SimTime = uint64_t;  // nanoseconds of virtual time since the machine was made
inline constexpr SimTime kNsPerUs = 1000;
inline constexpr SimTime kNsPerMs = 1000 * kNsPerUs;

// One character on the serial line: its value, the framing and speed of the side that
// sent it, and the moment its stop bit ends at the receiver.
struct WireByte {
  uint8_t value = 0;
  LineSettings sender;
  SimTime time = 0;
};

// Bits a character occupies on the line with these settings (start + data + parity + stop).
inline unsigned BitsPerChar(const LineSettings& s) {
  return 1u + s.dataBits + (s.parity == Parity::None ? 0u : 1u) + s.stopBits;
}
inline SimTime CharTime(const LineSettings& s) {
  return static_cast<SimTime>(BitsPerChar(s)) * 1'000'000'000ull / (s.baud ? s.baud : 1);
}

class McuProgram {
 public:
  virtual ~McuProgram() = default;
  // Reset released with the boot line low, or the bootloader's Go: start executing from the
  // vector table at `vectorBase` (0x08000000) at time `now`.
  virtual void Start(SimTime now, uint32_t vectorBase) = 0;
  // Reset asserted (or the bootloader took over): the program stops where it is.
  virtual void Stop() = 0;
  // The machine lost its supply at `now`: as Stop, and whatever the program drives (the
  // board's chips) stops part-way too.
  virtual void PowerLost(SimTime /*now*/) { Stop(); }
  virtual bool Running() const = 0;
  // A byte from the host has arrived at the MCU's RX pin.
  virtual void ReceiveByte(const WireByte& byte) = 0;
  // Run until `until`, or until the program has finished sending a byte, whichever comes
  // first. Sent bytes are appended to `out`. Returns the time reached (<= until).
  // A stopped program just returns `until`.
  virtual SimTime RunUntil(SimTime until, std::vector<WireByte>& out) = 0;
  // The bootloader changed the flash contents: forget anything cached from it.
  virtual void FlashChanged() = 0;
};

}  // namespace q9::sim
