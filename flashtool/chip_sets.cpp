#include "flashtool/chip_sets.h"

#include "flashlink/flash_tool_protocol.h"
#include "flashtool/chip_driver.h"
#include "flashtool/delay.h"

namespace ft {

uint8_t ChipSet;
uint32_t ChipMask;

namespace {

constexpr Pin A(uint8_t bit) { return MakePin(kPortA, bit); }
constexpr Pin C(uint8_t bit) { return MakePin(kPortC, bit); }
constexpr Pin D(uint8_t bit) { return MakePin(kPortD, bit); }
constexpr Pin E(uint8_t bit) { return MakePin(kPortE, bit); }
constexpr Pin F(uint8_t bit) { return MakePin(kPortF, bit); }
constexpr Pin G(uint8_t bit) { return MakePin(kPortG, bit); }

// Pins in order CS, MISO, MOSI, SCK.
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

struct Layout {
  const ChipPins* positions;
  const Pin* claimLines;
  uint8_t positionCount;
  uint8_t claimLineCount;
};

constexpr Layout kLayouts[] = {
    {kFourChipPositions, kFourChipClaimLines, 4, 4},  // kFourChipSet
    {kNineChipPositions, kNineChipClaimLines, 9, 9},  // kNineChipSet
};

const Layout& CurrentLayout() { return kLayouts[ChipSet]; }

bool Detected(uint32_t index) { return ChipMask & (1u << index); }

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
  for (uint32_t i = 0; i < layout.positionCount; ++i) BusOn(ChipBus(layout.positions[i]));
}

void ChipsEnd() {
  const Layout& layout = CurrentLayout();
  for (uint32_t i = 0; i < layout.positionCount; ++i) BusOff(ChipBus(layout.positions[i]));
  ReleaseLines();
}

void ChipsDetect() {
  ChipMask = 0;
  ClaimLines();
  DelayMs(50);
  ChipsBegin();
  const Layout& layout = CurrentLayout();
  for (uint32_t i = 0; i < layout.positionCount; ++i) {
    if (IdentifyChip(ChipBus(layout.positions[i]))) ChipMask |= 1u << i;
  }
}

void ChipsUnprotect() {
  const Layout& layout = CurrentLayout();
  for (uint32_t i = 0; i < layout.positionCount; ++i) {
    if (Detected(i)) ClearProtection(ChipBus(layout.positions[i]));
  }
}

// One chip after the other: each erase is waited for before the next chip starts.
void ChipsEraseSector(uint32_t addr) {
  const Layout& layout = CurrentLayout();
  for (uint32_t i = 0; i < layout.positionCount; ++i) {
    if (Detected(i)) EraseSector(ChipBus(layout.positions[i]), addr);
  }
  for (uint32_t i = 0; i < layout.positionCount; ++i) {
    if (Detected(i)) WaitReady(ChipBus(layout.positions[i]));
  }
}

void ChipsProgram(uint32_t addr, const uint8_t* buf, uint32_t n) {
  const Layout& layout = CurrentLayout();
  for (uint32_t i = 0; i < layout.positionCount; ++i) {
    if (Detected(i)) WriteData(ChipBus(layout.positions[i]), addr, buf, n);
  }
}

void ChipsChecksum(uint32_t start, uint32_t* out, uint32_t end) {
  constexpr uint32_t kPiece = q9::ftp::kBlockSize;
  uint8_t readBackBuffer[kPiece];
  const Layout& layout = CurrentLayout();
  for (uint32_t i = 0; i < q9::ftp::kChipPositions; ++i) {
    uint32_t sum = 0;
    if (i < layout.positionCount && Detected(i)) {
      const ChipBus bus(layout.positions[i]);
      for (uint32_t addr = start; addr < end; addr += kPiece) {
        ReadData(bus, addr, readBackBuffer, kPiece);
        for (uint32_t k = 0; k < kPiece; ++k) sum += readBackBuffer[k];
      }
    }
    out[i] = sum & 0xFFFF;
  }
}

}  // namespace ft
