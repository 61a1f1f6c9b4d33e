// The MCU's CRC unit: CRC-32/MPEG-2 over 32-bit words, the check of every frame of the fast
// link (wire/fast_link_protocol.h).
#ifndef Q9_FLASHTOOL_CRC_UNIT_H
#define Q9_FLASHTOOL_CRC_UNIT_H

#include <stdint.h>

namespace ft {

void CrcUnitBegin();
// The CRC of `words` 32-bit words from `data` (word-aligned), from the unit's start value.
uint32_t CrcOfWords(const uint32_t* data, uint32_t words);
// The CRC so far with `words` more words from `data` (word-aligned) added.
uint32_t CrcMoreWords(const uint32_t* data, uint32_t words);

}  // namespace ft

#endif
