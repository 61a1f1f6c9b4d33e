/*
 * Programs, verifies and reads chips lane by lane, all chips of a lane at once. The set of
 * participating positions decides which lanes exist, so the lanes are rebuilt whenever that set
 * changes. FastChipsBegin sets it before writing or blank checks; a time-out shrinks it, while a
 * difference is only recorded.
 */
#include "flashtool/fast_chips.h"

#include "wire/busy_limits.h"
#include "flashtool/chip_sets.h"
#include "flashtool/cycle_clock.h"
#include "flashtool/delay.h"
#include "flashtool/fast_spi.h"

namespace ft {

uint32_t FastDiffers;
uint32_t FastFirstDifference[9];
uint32_t FastTimedOut;

namespace {

constexpr uint8_t kWriteEnable = 0x06;
constexpr uint8_t kPageProgram = 0x02;
constexpr uint32_t kPage = q9::busy::kPageSize;
constexpr uint32_t kBlock = 1024;

FastLane lanes[kMaxLanes];
uint32_t laneCount;
uint32_t taking;  // the positions that take part now

void MakeLanes() {
  const LaneLayout* layouts = nullptr;
  const uint32_t count = SetLanes(&layouts);
  laneCount = 0;
  // A layout without a participating chip leaves its slot to the next one, so lanes[] stays dense.
  for (uint32_t i = 0; i < count; ++i)
    if (MakeFastLane(lanes[laneCount], layouts[i], taking)) ++laneCount;
}

void NoteDifferences(uint32_t positions, uint32_t addr) {
  // Only positions not yet marked take addr, which keeps the first failing address.
  const uint32_t fresh = positions & ~FastDiffers;
  for (uint32_t i = 0; i < 9; ++i)
    if (fresh & (1u << i)) FastFirstDifference[i] = addr;
  FastDiffers |= positions;
}

// Waits for the busy chips of one lane. Those still busy at the limit take no more part, and
// the lanes are made again: false then, and lane `index` may be another one now.
bool WaitForLane(uint32_t index, const q9::busy::BusyLimit& limit) {
  // Rounded up to whole milliseconds: a limit of 2500 us gives 3 ms.
  Deadline deadline(limit.limitUs / 1000 + 1);
  uint32_t busy = FastBusy(lanes[index]);
  while (busy != 0 && !deadline.Passed()) {
    DelayTurns(limit.stepUs * kTurnsPerUs);
    busy = FastBusy(lanes[index]);
  }
  if (busy == 0) return true;
  FastTimedOut |= busy;
  taking &= ~busy;
  MakeLanes();
  return false;
}

void ProgramPage(const FastLane& lane, uint32_t addr, const uint8_t* data) {
  FastCommand(lane, kWriteEnable, 0, 0);
  // The chip latches write enable when CS rises, so the program command needs its own selection.
  FastDeselect(lane);
  FastCommand(lane, kPageProgram, addr, 3);
  FastOut(lane, data, kPage);
  FastDeselect(lane);
}

}  // namespace

void FastChipsBegin(uint32_t mask) {
  taking = mask;
  FastDiffers = 0;
  FastTimedOut = 0;
  for (uint32_t& a : FastFirstDifference) a = 0xFFFFFFFFu;
  MakeLanes();
}

void FastWriteBlock(uint32_t addr, const uint8_t* block) {
  for (uint32_t page = 0; page < kBlock / kPage; ++page) {
    // A lane's chips program this page while the next lanes are given theirs.
    for (uint32_t i = 0; i < laneCount;) {
      // Page 0 needs no wait, since the previous block ended with one. After a time-out the same
      // index is tried again, because the rebuilt lanes may have moved up.
      if (page > 0 && !WaitForLane(i, q9::busy::kPageProgram)) continue;
      ProgramPage(lanes[i], addr + page * kPage, block + page * kPage);
      ++i;
    }
  }
  for (uint32_t i = 0; i < laneCount;) {
    if (!WaitForLane(i, q9::busy::kPageProgram)) continue;
    NoteDifferences(FastReadCompare(lanes[i], addr, block, kBlock), addr);
    ++i;
  }
}

void FastBlankCheck(uint32_t addr, uint32_t n) {
  for (uint32_t i = 0; i < laneCount; ++i) NoteDifferences(FastReadBlank(lanes[i], addr, n), addr);
}

uint32_t FastReadBlock(uint32_t position, uint32_t compare, uint32_t addr, uint8_t* block) {
  // This replaces the participating set, so FastChipsBegin must run again before the next write.
  taking = 1u << position;
  MakeLanes();
  if (laneCount == 0) return 0xFFFFFFFFu;
  FastReadInto(lanes[0], addr, block, kBlock);
  taking = compare & ~(1u << position);
  MakeLanes();
  uint32_t differs = 0;
  for (uint32_t i = 0; i < laneCount; ++i) differs |= FastReadCompare(lanes[i], addr, block, kBlock);
  return differs;
}

}  // namespace ft
