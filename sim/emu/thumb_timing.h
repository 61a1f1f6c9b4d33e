#pragma once
// Cycles of a straight run of Thumb-2 code on the Cortex-M3, by the instruction timings of
// the ARM Cortex-M3 Technical Reference Manual (DDI 0337, "Processor instructions" and
// "Load/store timings"), for a memory without wait states. The pipeline refill after a
// taken branch is not part of it: the core charges that (and the memory's share of it)
// when the next block starts somewhere else (memory_timing.h).
#include <cstdint>

namespace q9::sim {

struct BlockTiming {
  uint16_t cycles = 0;  // a block holds at most a few hundred instructions
  uint16_t instructions = 0;
  // The block ends in a branch that is always taken (B, BL, BX, POP {pc}, LDR pc, TBB...):
  // the next block is entered through a refill wherever it is.
  bool alwaysBranches = false;
  // The block is a single `b .`.
  bool selfLoop = false;
};

// Figures the table leaves open, fixed here.
namespace timing {
constexpr uint32_t kRefill = 2;       // P, 1 to 3 in the manual: its usual middle
constexpr uint32_t kLongMultiply = 4;  // UMULL/SMULL, 3 to 5
constexpr uint32_t kLongMultiplyAccumulate = 5;  // UMLAL/SMLAL, 4 to 7
constexpr uint32_t kDivide = 7;       // UDIV/SDIV, 2 to 12 by the operands' sizes
}  // namespace timing

// The `size` bytes at `code` as unicorn translated them into one block.
BlockTiming TimeBlock(const uint8_t* code, uint32_t size);

}  // namespace q9::sim
