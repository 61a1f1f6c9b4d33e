// The two chip sets a board can carry, and every step of a transfer run across
// the detected chips of the board's set.
#ifndef Q9_FLASHTOOL_CHIP_SETS_H
#define Q9_FLASHTOOL_CHIP_SETS_H

#include <stdint.h>

namespace ft {

constexpr uint8_t kFourChipSet = 0;
constexpr uint8_t kNineChipSet = 1;

extern uint8_t ChipSet;    // fixed at start-up by SelectChipSet
extern uint32_t ChipMask;  // bit n-1: position n answered at the last detection

void SelectChipSet();
void ChipsBegin();
void ChipsDetect();
void ChipsEnd();
void ChipsUnprotect();
void ChipsEraseSector(uint32_t addr);
void ChipsProgram(uint32_t addr, const uint8_t* buf, uint32_t n);
// out[n-1]: byte sum (mod 65536) read back from position n over [start, end) in
// whole 1024-byte pieces; 0 for a position without a detected chip.
void ChipsChecksum(uint32_t start, uint32_t* out, uint32_t end);

}  // namespace ft

#endif
