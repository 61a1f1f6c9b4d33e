#pragma once
// What the link learns at run time and keeps across phases and Downloads.
#include <cstdint>

namespace q9 {

struct LinkState {
  bool dtrInverted = false;  // DTR polarity that synchronised last (flipped by activation)
  uint8_t chipKind = 0;      // 0 unknown, 1 STM32, 2 GD32 (last probe)
  uint16_t productId = 0;    // the bootloader's Get ID answer (0 unknown)
};

}  // namespace q9
