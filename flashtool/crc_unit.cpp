#include "flashtool/crc_unit.h"

#include "flashtool/registers.h"

namespace ft {

void CrcUnitBegin() { rcc::AHBENR() |= rcc::kAhbCrc; }

uint32_t CrcOfWords(const uint32_t* data, uint32_t words) {
  crc::CR() = crc::kCrReset;
  return CrcMoreWords(data, words);
}

uint32_t CrcMoreWords(const uint32_t* data, uint32_t words) {
  for (const uint32_t* end = data + words; data != end; ++data) crc::DR() = *data;
  return crc::DR();
}

}  // namespace ft
