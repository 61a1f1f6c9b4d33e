#include "flashtool/chip_driver.h"

#include "flashtool/delay.h"

namespace ft {
namespace {

constexpr uint8_t kReadStatus = 0x05;
constexpr uint8_t kWriteEnable = 0x06;
constexpr uint8_t kReadJedecId = 0x9F;
constexpr uint8_t kWriteStatus = 0x01;
constexpr uint8_t kReadData = 0x03;
constexpr uint8_t kPageProgram = 0x02;
constexpr uint8_t kSectorErase = 0x20;
constexpr uint8_t kWinbond = 0xEF;
constexpr uint8_t kStatusBusy = 0x01;

constexpr uint32_t kPiece = 64;             // bytes per page program
constexpr uint32_t kProgramReadings = 7;    // 1 ms apart
constexpr uint32_t kEraseReadings = 300;    // 1 ms apart

// A wait that runs out ends quietly: the chip is then treated as ready.
void WaitWhileBusy(const ChipBus& p, uint32_t readings) {
  for (uint32_t i = 0; i < readings; ++i) {
    if (!ReadBusy(p)) return;
    DelayMs(1);
  }
}

// Chip select, the command byte and a 24-bit address (higher bits are not sent).
void BeginAddressed(const ChipBus& p, uint8_t command, uint32_t addr) {
  ChipSelect(p);
  ShiftOut(p, command);
  ShiftOut(p, static_cast<uint8_t>(addr >> 16));
  ShiftOut(p, static_cast<uint8_t>(addr >> 8));
  ShiftOut(p, static_cast<uint8_t>(addr));
}

void WriteStatusZero(const ChipBus& p) {
  WriteEnable(p);
  ChipSelect(p);
  ShiftOut(p, kWriteStatus);
  ShiftOut(p, 0x00);
  ChipDeselect(p);
}

}  // namespace

ChipBus::ChipBus(const ChipPins& chipPins)
    : pins(chipPins),
      csPort(&PortOf(chipPins.cs)),
      misoPort(&PortOf(chipPins.miso)),
      mosiPort(&PortOf(chipPins.mosi)),
      sckPort(&PortOf(chipPins.sck)),
      cs(MaskOf(chipPins.cs)),
      miso(MaskOf(chipPins.miso)),
      mosi(MaskOf(chipPins.mosi)),
      sck(MaskOf(chipPins.sck)) {}

void BusOn(const ChipBus& p) {
  MakeOutput(p.pins.cs);
  MakePullUpInput(p.pins.miso);
  MakeOutput(p.pins.mosi);
  MakeOutput(p.pins.sck);
}

void BusOff(const ChipBus& p) {
  MakePullUpInput(p.pins.cs);
  MakePullUpInput(p.pins.miso);
  MakePullUpInput(p.pins.mosi);
  MakePullUpInput(p.pins.sck);
}

void ChipSelect(const ChipBus& p) {
  p.sckPort->BRR = p.sck;
  p.csPort->BSRR = p.cs;
  p.csPort->BRR = p.cs;
}

void ChipDeselect(const ChipBus& p) { p.csPort->BSRR = p.cs; }

void ShiftOut(const ChipBus& p, uint8_t b) {
  for (uint32_t bit = 0x80; bit != 0; bit >>= 1) {
    p.sckPort->BRR = p.sck;
    if (b & bit) {
      p.mosiPort->BSRR = p.mosi;
    } else {
      p.mosiPort->BRR = p.mosi;
    }
    p.sckPort->BSRR = p.sck;  // the chip samples on this rising edge
  }
}

uint8_t ShiftIn(const ChipBus& p) {
  uint32_t value = 0;
  for (int bit = 0; bit < 8; ++bit) {
    p.sckPort->BRR = p.sck;  // the chip presents its next bit on this falling edge
    value <<= 1;
    if (p.misoPort->IDR & p.miso) value |= 1;
    p.sckPort->BSRR = p.sck;
  }
  return static_cast<uint8_t>(value);
}

bool ReadBusy(const ChipBus& p) {
  ChipSelect(p);
  ShiftOut(p, kReadStatus);
  const uint8_t status = ShiftIn(p);
  ChipDeselect(p);
  return status & kStatusBusy;
}

void WriteEnable(const ChipBus& p) {
  ChipSelect(p);
  ShiftOut(p, kWriteEnable);
  ChipDeselect(p);
}

bool IdentifyChip(const ChipBus& p) {
  ChipSelect(p);
  ShiftOut(p, kReadJedecId);
  const uint8_t maker = ShiftIn(p);
  ShiftIn(p);  // memory type
  ShiftIn(p);  // capacity
  ChipDeselect(p);
  return maker == kWinbond;
}

// Status register 1 to 0 clears block protection and the status-register lock.
// The fixed waits stand in for polling the busy bit.
void ClearProtection(const ChipBus& p) {
  WriteStatusZero(p);
  DelayMs(10);
  WriteStatusZero(p);
  DelayMs(15);
}

void ReadData(const ChipBus& p, uint32_t addr, uint8_t* buf, uint32_t n) {
  BeginAddressed(p, kReadData, addr);
  for (uint32_t i = 0; i < n; ++i) buf[i] = ShiftIn(p);
  ChipDeselect(p);
}

void ProgramPage(const ChipBus& p, uint32_t addr, const uint8_t* buf, uint8_t n) {
  WriteEnable(p);
  BeginAddressed(p, kPageProgram, addr);
  for (uint32_t i = 0; i < n; ++i) ShiftOut(p, buf[i]);
  ChipDeselect(p);
  WaitWhileBusy(p, kProgramReadings);
}

void WriteData(const ChipBus& p, uint32_t addr, const uint8_t* buf, uint32_t n) {
  for (uint32_t offset = 0; offset < n; offset += kPiece) {
    const uint32_t left = n - offset;
    ProgramPage(p, addr + offset, buf + offset, static_cast<uint8_t>(left < kPiece ? left : kPiece));
  }
}

void EraseSector(const ChipBus& p, uint32_t addr) {
  WriteEnable(p);
  BeginAddressed(p, kSectorErase, addr);
  ChipDeselect(p);
  WaitWhileBusy(p, kEraseReadings);
}

void WaitReady(const ChipBus& p) { WaitWhileBusy(p, kEraseReadings); }

}  // namespace ft
