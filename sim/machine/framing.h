#pragma once
// Whether a character sent with one side's line settings is read intact by the other side.
// A UART resynchronises on each start bit, so speeds within about 3 % of each other still
// sample every bit in its cell; a different word format never frames right.
#include <cstdint>

#include "serial/serial_port.h"

namespace q9::sim {

inline bool ReceivedIntact(const LineSettings& sender, const LineSettings& receiver) {
  if (sender.dataBits != receiver.dataBits || sender.parity != receiver.parity) return false;
  if (sender.baud == 0 || receiver.baud == 0) return false;
  const double ratio = static_cast<double>(sender.baud) / static_cast<double>(receiver.baud);
  return ratio > 0.97 && ratio < 1.03;
}

// What a receiver makes of a character it could not frame: never the value that was sent.
inline uint8_t Garbled(uint8_t value) { return static_cast<uint8_t>(~value); }

}  // namespace q9::sim
