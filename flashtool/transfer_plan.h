// The range of one download transfer, taken from its header block.
#ifndef Q9_FLASHTOOL_TRANSFER_PLAN_H
#define Q9_FLASHTOOL_TRANSFER_PLAN_H

#include <stdint.h>

#include "wire/flash_tool_protocol.h"
#include "wire/busy_limits.h"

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
inline TransferPlan PlanRange(uint32_t start, uint32_t imageLength) {
  TransferPlan plan;
  plan.start = start;
  plan.end = plan.start + imageLength;
  plan.length = plan.end > plan.start ? imageLength : 0;
  plan.blocks = plan.length / q9::ftp::kBlockSize + (plan.length % q9::ftp::kBlockSize != 0);
  // Whole blocks are programmed and read back, so the last block must fit too.
  plan.onChips = plan.start < kChipCapacity &&
                 plan.blocks <= (kChipCapacity - plan.start) / q9::ftp::kBlockSize;
  return plan;
}

inline TransferPlan PlanTransfer(const uint8_t* header) {
  return PlanRange(ReadBigEndian(header + q9::ftp::kHeaderStartOffset),
                   ReadBigEndian(header + q9::ftp::kHeaderLengthOffset));
}

// The 4 KiB sectors a transfer erases: one for every 4 KiB step from the start that lies
// below the end, each the sector that holds its step's address.
struct ErasedSectors {
  uint32_t first = 0;  // sector number (address / 4096)
  uint32_t count = 0;
};

inline ErasedSectors SectorsToErase(const TransferPlan& plan) {
  ErasedSectors sectors;
  if (!plan.onChips) return sectors;
  constexpr uint32_t kSector = q9::busy::kSectorSize;
  sectors.first = plan.start / kSector;
  sectors.count = plan.length / kSector + (plan.length % kSector != 0);
  return sectors;
}

// One erase command: a 64 KiB block erase where the next sixteen sectors to erase make a
// whole aligned block, otherwise a 4 KiB sector erase.
struct EraseStep {
  uint32_t address = 0;
  uint32_t sectors = 0;  // 16 for a block, 1 for a sector
};

inline EraseStep NextEraseStep(uint32_t sector, uint32_t endSector) {
  constexpr uint32_t kPerBlock = q9::busy::kBlockEraseSize / q9::busy::kSectorSize;
  const uint32_t count = (sector % kPerBlock == 0 && endSector - sector >= kPerBlock) ? kPerBlock : 1;
  return EraseStep{sector * q9::busy::kSectorSize, count};
}

// Whether a chip of this JEDEC capacity code holds every block of the range at its own
// address: a smaller chip wraps, and a later block would land on an earlier one. Codes from
// 0x18 up all mean 16 MiB or more (Winbond numbers its largest parts otherwise), all of which
// 24-bit addresses reach; a code below 0x0A (1 KiB) is not a capacity at all.
inline bool RangeFitsChip(const TransferPlan& plan, uint8_t capacityCode) {
  if (plan.length == 0) return true;
  if (capacityCode < 0x0A) return false;
  const uint32_t capacity = capacityCode >= 0x18 ? kChipCapacity : (1u << capacityCode);
  return plan.onChips && plan.start < capacity &&
         plan.blocks <= (capacity - plan.start) / q9::ftp::kBlockSize;
}

}  // namespace ft

#endif
