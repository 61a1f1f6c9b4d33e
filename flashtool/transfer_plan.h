// The range of one download transfer, taken from its header block.
#ifndef Q9_FLASHTOOL_TRANSFER_PLAN_H
#define Q9_FLASHTOOL_TRANSFER_PLAN_H

#include <stdint.h>

#include "flashlink/flash_tool_protocol.h"

namespace ft {

// Chips are addressed with 24 bits: nothing at or above 16 MiB can be reached.
constexpr uint32_t kChipCapacity = 0x1000000;

struct TransferPlan {
  uint32_t start = 0;
  uint32_t end = 0;          // start + length; only meaningful when length > 0
  uint32_t length = 0;       // bytes of the range; 0 when the end does not lie above the start
  uint32_t blocks = 0;       // data blocks the host sends: length / 1024, rounded up
  bool onChips = false;      // the whole range lies inside the chips' 24-bit address space
};

inline uint32_t ReadBigEndian(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// Counts go by length rather than by address, so that a range ending near 4 GiB
// cannot wrap the address and loop for ever.
inline TransferPlan PlanTransfer(const uint8_t* header) {
  TransferPlan plan;
  plan.start = ReadBigEndian(header + q9::ftp::kHeaderStartOffset);
  const uint32_t imageLength = ReadBigEndian(header + q9::ftp::kHeaderLengthOffset);
  plan.end = plan.start + imageLength;
  plan.length = plan.end > plan.start ? imageLength : 0;
  plan.blocks = plan.length / q9::ftp::kBlockSize + (plan.length % q9::ftp::kBlockSize != 0);
  // Whole blocks are programmed and read back, so the last block must fit too.
  plan.onChips = plan.start < kChipCapacity &&
                 plan.blocks <= (kChipCapacity - plan.start) / q9::ftp::kBlockSize;
  return plan;
}

}  // namespace ft

#endif
