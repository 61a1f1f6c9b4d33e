// Bit-banged SPI NOR driver for one chip position (mode 0, most significant bit first).
#ifndef Q9_FLASHTOOL_CHIP_DRIVER_H
#define Q9_FLASHTOOL_CHIP_DRIVER_H

#include <stdint.h>

#include "flashtool/pins.h"

namespace ft {

// The four pins of a chip position, as kept in the board tables.
struct ChipPins {
  Pin cs;
  Pin miso;
  Pin mosi;
  Pin sck;
};

// A chip position ready for bit-banging: ports and masks worked out once per operation.
struct ChipBus {
  explicit ChipBus(const ChipPins& pins);
  ChipPins pins;
  GpioPort* csPort;
  GpioPort* misoPort;
  GpioPort* mosiPort;
  GpioPort* sckPort;
  uint32_t cs;
  uint32_t miso;
  uint32_t mosi;
  uint32_t sck;
};

void BusOn(const ChipBus& p);
void BusOff(const ChipBus& p);
void ChipSelect(const ChipBus& p);
void ChipDeselect(const ChipBus& p);
void ShiftOut(const ChipBus& p, uint8_t b);
uint8_t ShiftIn(const ChipBus& p);
bool ReadBusy(const ChipBus& p);
void WriteEnable(const ChipBus& p);
// Accepted when the JEDEC manufacturer byte is Winbond's (0xEF).
bool IdentifyChip(const ChipBus& p);
void ClearProtection(const ChipBus& p);
void ReadData(const ChipBus& p, uint32_t addr, uint8_t* buf, uint32_t n);
void ProgramPage(const ChipBus& p, uint32_t addr, const uint8_t* buf, uint8_t n);
void WriteData(const ChipBus& p, uint32_t addr, const uint8_t* buf, uint32_t n);
void EraseSector(const ChipBus& p, uint32_t addr);
void WaitReady(const ChipBus& p);

}  // namespace ft

#endif
