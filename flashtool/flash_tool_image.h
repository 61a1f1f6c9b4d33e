#pragma once
// The flash tool firmware as built from flashtool/, embedded into the updater.
// Byte 0 of FlashToolImage belongs at 0x08000000.
#include <cstdint>
#include <span>

#include "wire/flash_tool_ram.h"

namespace q9 {

std::span<const uint8_t> FlashToolImage();

// The same tool linked to run from RAM: byte 0 belongs at kFlashToolRamBase, where the ROM
// bootloader's Write Memory puts it and its Go starts it (the vector table comes first).
std::span<const uint8_t> FlashToolRamImage();

}  // namespace q9
