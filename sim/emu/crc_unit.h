#pragma once
// The F1's CRC calculation unit (AHB, 0x40023000): CRC-32 with the polynomial 0x04C11DB7 over
// whole 32-bit words, most significant bit first, from 0xFFFFFFFF after a reset of the unit,
// without a final XOR (CRC-32/MPEG-2 on the words as the bus carries them). One running value;
// its start cannot be set.
#include <cstdint>

namespace q9::sim {

class CrcUnit {
 public:
  static constexpr uint32_t kDr = 0x00, kIdr = 0x04, kCr = 0x08;

  CrcUnit() { Reset(); }
  void Reset();

  uint32_t Read(uint32_t offset) const;
  // Returns false for an access the unit does not take: DR only takes whole words.
  bool Write(uint32_t offset, uint32_t value, uint32_t mask);

  // One word through the unit's arithmetic, for tests and for the host side of a check.
  static uint32_t Step(uint32_t crc, uint32_t word);

 private:
  uint32_t dr_ = 0xFFFFFFFF;
  uint8_t idr_ = 0;
};

}  // namespace q9::sim
