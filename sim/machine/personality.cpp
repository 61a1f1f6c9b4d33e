#include "sim/machine/personality.h"

namespace q9::sim {
namespace {

constexpr uint32_t KiB = 1024;

// Bootloader start-up after reset, AN2606 (rev. 69), table "Bootloader startup timings":
// STM32F10xxx and XL-density 1.227 ms; STM32F40xxx/41xxx with bootloader V3.x 84.59 ms. The
// GD32F103 has no published figure; it is taken as the F10xxx part it stands in for.
constexpr SimTime kF1RomStartup = 1'227'000;
constexpr SimTime kF4V3RomStartup = 84'590'000;

// STM32F1 and GD32F1: 2 KiB of system memory and the option bytes, with the flash size
// register and the unique ID near its end.
constexpr AddressRange kF1System[] = {{0x1FFFF000, 0x810}};
// STM32F4: system memory, OTP and the device information up to the flash size register,
// and the option bytes.
constexpr AddressRange kF4System[] = {{0x1FFF0000, 0x7A24}, {0x1FFFC000, 0x10}};
// STM32F405/407: four 16 KiB sectors, one of 64 KiB, seven of 128 KiB.
constexpr uint32_t kF4Sectors[] = {16 * KiB, 16 * KiB,  16 * KiB,  16 * KiB,  64 * KiB,  128 * KiB,
                                   128 * KiB, 128 * KiB, 128 * KiB, 128 * KiB, 128 * KiB, 128 * KiB};

// A 512 KiB high-density STM32F103 (144 pins: ports E to G for the chips).
constexpr McuTraits kStm32F1{0x22, 0x43, 0x0414, 512 * KiB, 64 * KiB, 2 * KiB, {},
                             0x1FFFF7E0, 0x1FFFF7E8, kF1System, kF1RomStartup};
// A GD32F103 of 1 MiB under the XL-density ID, whose pages are 2 KiB as that ID says.
constexpr McuTraits kGd32F1{0x10, 0x44, 0x0430, 1024 * KiB, 96 * KiB, 2 * KiB, {},
                            0x1FFFF7E0, 0x1FFFF7E8, kF1System, kF1RomStartup};
// An STM32F407 with 1 MiB, whose bootloader 3.1 erases by sector number.
constexpr McuTraits kStm32V3{0x31, 0x44, 0x0413, 1024 * KiB, 128 * KiB, 0, kF4Sectors,
                             0x1FFF7A22, 0x1FFF7A10, kF4System, kF4V3RomStartup};

}  // namespace

const McuTraits& TraitsOf(Personality personality) {
  switch (personality) {
    case Personality::Stm32F1: return kStm32F1;
    case Personality::Gd32F1: return kGd32F1;
    case Personality::Stm32V3: return kStm32V3;
  }
  return kStm32F1;
}

std::vector<EraseUnit> EraseUnits(const McuTraits& traits, uint32_t flashSize) {
  std::vector<EraseUnit> units;
  uint32_t offset = 0;
  for (uint32_t size : traits.sectorSizes) {
    if (offset + size > flashSize) break;
    units.push_back({offset, size});
    offset += size;
  }
  for (; traits.pageSize != 0 && offset + traits.pageSize <= flashSize; offset += traits.pageSize)
    units.push_back({offset, traits.pageSize});
  return units;
}

}  // namespace q9::sim
