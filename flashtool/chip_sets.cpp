#include "flashtool/chip_sets.h"

#include "wire/busy_limits.h"
#include "flashtool/delay.h"
#include "flashtool/pins.h"
#include "flashtool/spi_lane.h"

namespace ft {

uint8_t ChipSet;
uint32_t ChipMask;
uint8_t ChipMaker[kPositions];
uint8_t ChipType[kPositions];
uint8_t ChipCapacity[kPositions];
uint32_t ChipsLate;

namespace {

constexpr uint8_t kWriteStatus = 0x01;
constexpr uint8_t kPageProgram = 0x02;
constexpr uint8_t kReadData = 0x03;
constexpr uint8_t kWriteEnable = 0x06;
constexpr uint8_t kSectorErase = 0x20;
constexpr uint8_t kBlockErase = 0xD8;  // 64 KiB
constexpr uint8_t kReadJedecId = 0x9F;
constexpr uint8_t kWinbond = 0xEF;
constexpr uint32_t kSectorsPerBlock = q9::busy::kBlockEraseSize / q9::busy::kSectorSize;

constexpr Pin A(uint8_t bit) { return MakePin(kPortA, bit); }
constexpr Pin C(uint8_t bit) { return MakePin(kPortC, bit); }
constexpr Pin D(uint8_t bit) { return MakePin(kPortD, bit); }
constexpr Pin E(uint8_t bit) { return MakePin(kPortE, bit); }
constexpr Pin F(uint8_t bit) { return MakePin(kPortF, bit); }
constexpr Pin G(uint8_t bit) { return MakePin(kPortG, bit); }

struct ChipPins {
  Pin cs;
  Pin miso;
  Pin mosi;
  Pin sck;
};

constexpr ChipPins kNineChipPositions[] = {
    {E(0), E(1), E(2), E(3)},     {E(4), E(5), E(6), E(7)},     {E(8), E(9), E(10), E(11)},
    {E(12), E(13), E(14), E(15)}, {C(13), C(14), C(15), A(0)},  {F(0), F(1), F(2), F(3)},
    {F(4), F(5), F(6), F(7)},     {F(8), F(9), F(10), F(11)},   {F(12), F(13), F(14), F(15)},
};
constexpr Pin kNineChipClaimLines[] = {A(2), D(2), D(5), D(8), D(11), G(2), G(5), G(8), G(11)};

constexpr ChipPins kFourChipPositions[] = {
    {C(0), C(1), C(2), C(3)},
    {C(4), C(5), C(6), C(7)},
    {C(8), C(9), C(10), C(11)},
    {C(12), C(13), C(14), C(15)},
};
constexpr Pin kFourChipClaimLines[] = {A(0), A(1), A(2), A(3)};

// Nine-chip set: port E, position 5 (PC13-PC15 with SCK on PA0), port F.
constexpr LaneLayout kNineChipLanes[] = {
    {kPortE, kPortE, 0, 3, 0, 4}, {kPortC, kPortA, 13, 0, 4, 1}, {kPortF, kPortF, 0, 3, 5, 4}};
constexpr LaneLayout kFourChipLanes[] = {{kPortC, kPortC, 0, 3, 0, 4}};

struct Layout {
  const ChipPins* positions;
  const Pin* claimLines;
  const LaneLayout* lanes;
  uint8_t positionCount;
  uint8_t claimLineCount;
  uint8_t laneCount;
};

constexpr Layout kLayouts[] = {
    {kFourChipPositions, kFourChipClaimLines, kFourChipLanes, 4, 4, 1},  // kFourChipSet
    {kNineChipPositions, kNineChipClaimLines, kNineChipLanes, 9, 9, 3},  // kNineChipSet
};

// Slot j's bit moves to bit 4j.
constexpr uint32_t SpreadSlots(uint32_t slots) {
  return (slots & 1) | ((slots & 2) << 3) | ((slots & 4) << 6) | ((slots & 8) << 9);
}
// The reverse: bit 4j + 1 back to slot j's bit (MISO lies one above CS).
constexpr uint32_t SlotsOfMiso(uint32_t bits) {
  return ((bits >> 1) & 1) | ((bits >> 4) & 2) | ((bits >> 7) & 4) | ((bits >> 10) & 8);
}

// The lanes cover the positions in order, and the pin tables agree with every lane.
constexpr bool LanesMatchPins(const Layout& layout) {
  uint32_t next = 0;
  for (uint32_t i = 0; i < layout.laneCount; ++i) {
    const LaneLayout& lane = layout.lanes[i];
    if (lane.first != next || lane.count > 4) return false;
    for (uint32_t j = 0; j < lane.count; ++j) {
      const ChipPins& p = layout.positions[lane.first + j];
      const uint32_t cs = SpreadSlots(1u << j) << lane.csShift;
      if (p.cs >> 4 != lane.data || p.miso >> 4 != lane.data || p.mosi >> 4 != lane.data ||
          p.sck >> 4 != lane.clock || MaskOf(p.cs) != cs || MaskOf(p.miso) != cs << 1 ||
          MaskOf(p.mosi) != cs << 2 || MaskOf(p.sck) != SpreadSlots(1u << j) << lane.sckShift)
        return false;
    }
    next += lane.count;
  }
  return next == layout.positionCount && layout.laneCount <= kMaxLanes;
}
static_assert(LanesMatchPins(kLayouts[kFourChipSet]) && LanesMatchPins(kLayouts[kNineChipSet]));

const Layout& CurrentLayout() { return kLayouts[ChipSet]; }
uint32_t AllPositions() { return (1u << CurrentLayout().positionCount) - 1; }

// The lanes of the set that hold a position of `mask`, each selecting just those positions.
struct Bank {
  explicit Bank(uint32_t mask);
  Lane lanes[kMaxLanes];
  const LaneLayout* layouts[kMaxLanes];
  uint32_t count = 0;
};

Bank::Bank(uint32_t mask) {
  const Layout& layout = CurrentLayout();
  for (uint32_t i = 0; i < layout.laneCount; ++i) {
    const LaneLayout& lane = layout.lanes[i];
    const uint32_t slots = SpreadSlots((mask >> lane.first) & ((1u << lane.count) - 1));
    if (slots == 0) continue;
    const uint32_t cs = slots << lane.csShift;
    const uint32_t mosi = cs << 2;
    const uint32_t sck = slots << lane.sckShift;
    const bool apart = lane.clock != lane.data;
    const uint32_t fall = apart ? 0 : sck << 16;
    lanes[count] = Lane{&Gpio(lane.data), &Gpio(lane.clock), cs,       sck, mosi | fall,
                        (mosi << 16) | fall,  cs << 1,          lane.csShift, apart};
    layouts[count] = &lane;
    ++count;
  }
}

// The positions whose MISO bits are set in `bits`, a sample of the lane's port.
uint32_t PositionsOf(const LaneLayout& lane, uint32_t bits) {
  return SlotsOfMiso(bits >> lane.csShift) << lane.first;
}

// Polls the chips of `mask` until none is busy or the limit has passed; those still busy
// then are marked late. Before a detection (no chip known yet) a position where no chip
// drives MISO reads all ones, and is not taken for a busy chip.
void WaitWhileBusy(uint32_t mask, const q9::busy::BusyLimit& limit) {
  const bool answering = ChipMask == 0;
  uint32_t steps = limit.limitUs / limit.stepUs;
  while (mask != 0) {
    const Bank bank(mask);
    mask = 0;
    for (uint32_t i = 0; i < bank.count; ++i)
      mask |= PositionsOf(*bank.layouts[i], LaneBusy(bank.lanes[i], answering));
    if (mask == 0) return;
    if (steps-- == 0) break;
    DelayTurns(limit.stepUs * kTurnsPerUs);
  }
  ChipsLate |= mask;
}

// Write Enable, then a command with its address and data, on every lane of the detected chips.
void WriteCommand(uint8_t command, uint32_t addr, bool addressed, const uint8_t* data, uint32_t n) {
  const Bank bank(ChipMask);
  for (uint32_t i = 0; i < bank.count; ++i) {
    const Lane& lane = bank.lanes[i];
    LaneCommand(lane, kWriteEnable);
    if (addressed) {
      LaneAddressed(lane, command, addr);
    } else {
      LaneSelect(lane);
      LaneOut(lane, command);
    }
    LaneOutBytes(lane, data, n);
    LaneDeselect(lane);
  }
}

// CS goes high before it becomes an output: a chip is never selected by the bus coming on.
void BusOn(const ChipPins& p) {
  PinHigh(p.cs);
  MakeOutput(p.cs);
  MakePullUpInput(p.miso);
  MakeOutput(p.mosi);
  MakeOutput(p.sck);
}

void BusOff(const ChipPins& p) {
  MakePullUpInput(p.cs);
  MakePullUpInput(p.miso);
  MakePullUpInput(p.mosi);
  MakePullUpInput(p.sck);
}

void ClaimLines() {
  const Layout& layout = CurrentLayout();
  for (uint32_t i = 0; i < layout.claimLineCount; ++i) {
    PinLow(layout.claimLines[i]);
    MakeOutput(layout.claimLines[i]);
  }
}

void ReleaseLines() {
  const Layout& layout = CurrentLayout();
  for (uint32_t i = 0; i < layout.claimLineCount; ++i) MakePullUpInput(layout.claimLines[i]);
}

void DetectOnce() {
  ChipsBegin();
  ChipsDetect();
  ChipsEnd();
}

}  // namespace

uint32_t SetLanes(const LaneLayout** lanes) {
  *lanes = CurrentLayout().lanes;
  return CurrentLayout().laneCount;
}

uint32_t ChipsOutgrownBy(const TransferPlan& plan) {
  uint32_t outgrown = 0;
  for (uint32_t i = 0; i < kPositions; ++i) {
    if ((ChipMask & (1u << i)) && !RangeFitsChip(plan, ChipCapacity[i])) outgrown |= 1u << i;
  }
  return outgrown;
}

void SelectChipSet() {
  ChipSet = kNineChipSet;
  DetectOnce();
  if (ChipMask == 0) {
    ChipSet = kFourChipSet;
    DetectOnce();
  }
}

void ChipsBegin() {
  const Layout& layout = CurrentLayout();
  for (uint32_t i = 0; i < layout.positionCount; ++i) BusOn(layout.positions[i]);
}

void ChipsEnd() {
  const Layout& layout = CurrentLayout();
  for (uint32_t i = 0; i < layout.positionCount; ++i) BusOff(layout.positions[i]);
  ReleaseLines();
}

// Every position of the set is asked at once; a position without a chip reads 0xFF.
void ChipsDetect() {
  // Lateness is counted from this detection on; only a position given up on at an earlier
  // detection, and not found since, keeps its mark.
  ChipsLate &= ~ChipMask;
  ChipMask = 0;
  for (uint32_t i = 0; i < kPositions; ++i) ChipMaker[i] = ChipType[i] = ChipCapacity[i] = 0xFF;
  ClaimLines();
  DelayMs(50);
  ChipsBegin();
  // A chip goes on with an erase or program through the MCU's reset, and while it is busy
  // it ignores the identification: one that an earlier run left busy is waited for, as long
  // as the longest operation this tool starts may take. One still busy then (a whole-chip
  // erase) is given up on, and not waited for again while it stays unfound.
  WaitWhileBusy(AllPositions() & ~ChipsLate, q9::busy::kBlockErase);
  const Bank bank(AllPositions());
  uint32_t found = 0;
  for (uint32_t i = 0; i < bank.count; ++i) {
    const Lane& lane = bank.lanes[i];
    uint32_t id[3][4] = {};  // manufacturer, memory type and capacity of each slot
    LaneSelect(lane);
    LaneOut(lane, kReadJedecId);
    for (uint32_t* byte : id) LaneSum(lane, 1, byte);
    LaneDeselect(lane);
    const LaneLayout& layout = *bank.layouts[i];
    for (uint32_t j = 0; j < layout.count; ++j) {
      ChipMaker[layout.first + j] = static_cast<uint8_t>(id[0][j]);
      ChipType[layout.first + j] = static_cast<uint8_t>(id[1][j]);
      ChipCapacity[layout.first + j] = static_cast<uint8_t>(id[2][j]);
      if (id[0][j] == kWinbond) found |= 1u << (layout.first + j);
    }
  }
  ChipMask = found;
}

// Status register 1 to 0 clears block protection and the status-register lock; written
// twice, each write waited for.
void ChipsUnprotect() {
  const uint8_t zero = 0;
  for (int pass = 0; pass < 2; ++pass) {
    WriteCommand(kWriteStatus, 0, false, &zero, 1);
    WaitWhileBusy(ChipMask & ~ChipsLate, q9::busy::kStatusWrite);
  }
}

void ChipsEraseRange(const TransferPlan& plan) {
  const ErasedSectors sectors = SectorsToErase(plan);
  const uint32_t end = sectors.first + sectors.count;
  for (uint32_t sector = sectors.first; sector < end;) {
    const EraseStep step = NextEraseStep(sector, end);
    ChipsErase(step.address, step.sectors);
    sector += step.sectors;
  }
}

void ChipsErase(uint32_t address, uint32_t sectors) {
  const bool block = sectors == kSectorsPerBlock;
  WriteCommand(block ? kBlockErase : kSectorErase, address, true, nullptr, 0);
  WaitWhileBusy(ChipMask & ~ChipsLate, block ? q9::busy::kBlockErase : q9::busy::kSectorErase);
}

void ChipsProgram(uint32_t addr, const uint8_t* buf, uint32_t n) {
  constexpr uint32_t kPage = q9::busy::kPageSize;
  uint32_t piece = 0;
  for (uint32_t offset = 0; offset < n; offset += piece) {
    const uint32_t a = addr + offset;
    piece = kPage - (a % kPage);
    if (piece > n - offset) piece = n - offset;
    WriteCommand(kPageProgram, a, true, buf + offset, piece);
    WaitWhileBusy(ChipMask & ~ChipsLate, q9::busy::kPageProgram);
  }
}

void ChipsWaitReady(uint32_t mask) { WaitWhileBusy(mask & ChipMask, q9::busy::kBlockErase); }

void ChipsSum(uint32_t mask, uint32_t addr, uint32_t n, uint32_t* sums) {
  mask &= ChipMask;
  const Bank bank(mask);
  for (uint32_t i = 0; i < bank.count; ++i) {
    const Lane& lane = bank.lanes[i];
    uint32_t laneSums[4];
    for (uint32_t& sum : laneSums) sum = 0;
    LaneAddressed(lane, kReadData, addr);
    LaneSum(lane, n, laneSums);
    LaneDeselect(lane);
    const LaneLayout& layout = *bank.layouts[i];
    for (uint32_t j = 0; j < layout.count; ++j) {
      if (mask & (1u << (layout.first + j))) sums[layout.first + j] += laneSums[j];
    }
  }
}

}  // namespace ft
