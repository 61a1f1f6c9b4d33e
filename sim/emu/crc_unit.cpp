#include "sim/emu/crc_unit.h"

namespace q9::sim {

void CrcUnit::Reset() {
  dr_ = 0xFFFFFFFF;
  idr_ = 0;
}

uint32_t CrcUnit::Step(uint32_t crc, uint32_t word) {
  crc ^= word;
  for (int bit = 0; bit < 32; ++bit) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  return crc;
}

uint32_t CrcUnit::Read(uint32_t offset) const {
  switch (offset) {
    case kDr: return dr_;
    case kIdr: return idr_;
    default: return 0;  // CR reads 0: RESET clears itself
  }
}

bool CrcUnit::Write(uint32_t offset, uint32_t value, uint32_t mask) {
  switch (offset) {
    case kDr:
      if (mask != 0xFFFFFFFFu) return false;
      dr_ = Step(dr_, value);
      return true;
    case kIdr:
      if (mask & 0xFF) idr_ = static_cast<uint8_t>(value);
      return true;
    case kCr:
      if (value & mask & 1) dr_ = 0xFFFFFFFF;
      return true;
    default:
      return true;
  }
}

}  // namespace q9::sim
