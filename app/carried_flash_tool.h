#pragma once
// The flash tool this updater carries, for both faces: empty where the build has none (a
// Download with a Q9 image then says that it cannot write the Q9 flash, and an MCU image
// goes the original way).
#include <cstdint>
#include <span>

namespace q9 {

// Linked for the MCU's flash, where the bootloader writes it before the Q9 flash.
std::span<const uint8_t> CarriedFlashTool();
// Linked for RAM, for the tool-in-RAM way.
std::span<const uint8_t> CarriedRamFlashTool();

}  // namespace q9
