/* Where the flash tool is linked to run from RAM: the updater writes the RAM image there with
 * the ROM bootloader's Write Memory and starts it there with Go (the vector table comes
 * first). Below it, 0x20000000-0x200001FF, is the ROM bootloader's own RAM.
 * flashtool/flashtool_ram.ld links the image at this address, and its link checks that it
 * still is (the build hands the value to the linker).
 * Included by both sides: keep it plain C-compatible C++ with no library headers. */
#ifndef Q9_WIRE_FLASH_TOOL_RAM_H
#define Q9_WIRE_FLASH_TOOL_RAM_H

namespace q9 {

constexpr unsigned kFlashToolRamBase = 0x20000200u;

}  // namespace q9

#endif
