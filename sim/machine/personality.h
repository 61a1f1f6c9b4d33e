#pragma once
// What each simulated MCU is, as one consistent set: its bootloader's version, erase
// command and product ID, its flash size and erase map, its RAM, and where its device
// information (flash size register, unique ID) sits in system memory.
#include <cstdint>
#include <span>
#include <vector>

#include "sim/machine/machine_options.h"

namespace q9::sim {

// One readable area of system memory (bootloader code, device information, option bytes).
struct AddressRange {
  uint32_t first = 0;
  uint32_t size = 0;
  bool Contains(uint32_t address) const { return address - first < size; }
};

struct McuTraits {
  uint8_t bootloaderVersion;
  uint8_t eraseCommand;  // 0x43 Erase or 0x44 Extended Erase
  uint16_t productId;
  uint32_t flashSize;
  uint32_t ramSize;
  // The erase units from the flash start: uniform pages, or the sectors of a part that has them.
  uint32_t pageSize;                          // 0 when `sectorSizes` applies
  std::span<const uint32_t> sectorSizes;
  uint32_t flashSizeRegister;                 // 16 bits, the flash size in KiB
  uint32_t uniqueId;                          // 96 bits
  std::span<const AddressRange> systemAreas;  // where Read Memory may read outside flash and RAM
  // From the release of reset to the moment the bootloader listens for the sync byte: a sync
  // that starts earlier goes unanswered.
  SimTime romStartup;
};

const McuTraits& TraitsOf(Personality personality);

// One erase unit: its offset from the flash start and its size.
struct EraseUnit {
  uint32_t offset;
  uint32_t size;
};
// Every erase unit of a flash of `flashSize` bytes, in order; its index is the number the
// bootloader's erase commands take.
std::vector<EraseUnit> EraseUnits(const McuTraits& traits, uint32_t flashSize);

}  // namespace q9::sim
