// The two chip sets a board can carry, and every step of a transfer run on all detected
// chips of the board's set at once: the chips that share a port take the same port writes.
#ifndef Q9_FLASHTOOL_CHIP_SETS_H
#define Q9_FLASHTOOL_CHIP_SETS_H

#include <stdint.h>

#include "wire/flash_tool_protocol.h"
#include "flashtool/pins.h"
#include "flashtool/transfer_plan.h"

namespace ft {

constexpr uint8_t kFourChipSet = 0;
constexpr uint8_t kNineChipSet = 1;
constexpr uint32_t kPositions = q9::ftp::kChipPositions;

extern uint8_t ChipSet;    // fixed at start-up by SelectChipSet
extern uint32_t ChipMask;  // bit n-1: position n answered at the last detection
// The JEDEC answer of every position at the last detection (0xFF where nothing answers).
extern uint8_t ChipMaker[kPositions];
extern uint8_t ChipType[kPositions];
extern uint8_t ChipCapacity[kPositions];
// Bit n-1: a wait for position n ran out since the last detection. Such a chip is no
// longer waited for, and only a read-back after the transfer tells what it holds. A
// position given up on before a detection keeps its bit until a detection finds a chip there.
extern uint32_t ChipsLate;

// The positions first .. first + count - 1, whose CS, MISO and MOSI share one port: slot j
// has CS at bit csShift + 4j with MISO and MOSI on the next two bits, and SCK at bit
// sckShift + 4j of the clock port.
struct LaneLayout {
  Port data;
  Port clock;
  uint8_t csShift;
  uint8_t sckShift;
  uint8_t first;
  uint8_t count;
};
constexpr uint32_t kMaxLanes = 3;
// The lanes of the board's chip set, in position order; returns how many.
uint32_t SetLanes(const LaneLayout** lanes);

// Detected chips on which a block read back during the transfer may still change later: a
// chip smaller than the range wraps, and a later block lands on an earlier one.
uint32_t ChipsOutgrownBy(const TransferPlan& plan);

void SelectChipSet();
void ChipsBegin();
void ChipsDetect();
void ChipsEnd();
void ChipsUnprotect();
// Every sector of the transfer's range on every detected chip: whole 64 KiB blocks where they
// fit, 4 KiB sectors for the rest.
void ChipsEraseRange(const TransferPlan& plan);
// One erase command on every detected chip: a 64 KiB block when `sectors` is 16, else the
// 4 KiB sector at `address`; returns when every chip is done or its wait has run out.
void ChipsErase(uint32_t address, uint32_t sectors);
// n bytes at addr in page programs that never cross a 256-byte page boundary.
void ChipsProgram(uint32_t addr, const uint8_t* buf, uint32_t n);
// Waits for the chips of `mask` as long as the longest operation may take.
void ChipsWaitReady(uint32_t mask);
// Reads n bytes from addr on the chips of `mask` and adds each chip's bytes to sums[n-1].
void ChipsSum(uint32_t mask, uint32_t addr, uint32_t n, uint32_t* sums);

}  // namespace ft

#endif
