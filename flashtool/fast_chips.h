// The fast link's work on the chips: a block programmed into every chip that takes part and
// read back against what was received, each lane of chips waiting only for its own busy
// chips; a range checked for being erased; and what became of each position.
#ifndef Q9_FLASHTOOL_FAST_CHIPS_H
#define Q9_FLASHTOOL_FAST_CHIPS_H

#include <stdint.h>

namespace ft {

// Positions (bit n-1: position n) whose chip read back other bytes than it should hold, and
// for each the first block address where it did.
extern uint32_t FastDiffers;
extern uint32_t FastFirstDifference[9];
// Positions whose chip stayed busy past the datasheet maximum and so took no more part.
extern uint32_t FastTimedOut;

// The chips of `mask` take part from now; the differences and time-outs start empty.
void FastChipsBegin(uint32_t mask);
// Programs the 1024-byte block at addr (page by page, each lane's next page as soon as its
// own chips are ready) and reads it back from every chip that took part.
void FastWriteBlock(uint32_t addr, const uint8_t* block);
// Reads n bytes from addr on every chip that takes part; each must hold only 0xFF.
void FastBlankCheck(uint32_t addr, uint32_t n);
// Reads the 1024-byte block at addr from `position` (0..8) into `block`, then the same block
// of the positions of `compare`; returns those whose block differs, or 0xFFFFFFFF when
// `position` lies on none of the board's lanes.
uint32_t FastReadBlock(uint32_t position, uint32_t compare, uint32_t addr, uint8_t* block);

}  // namespace ft

#endif
