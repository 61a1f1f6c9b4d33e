// The MCU's own flash through its program/erase controller, written by the flash tool when it
// runs from RAM. Outcomes are fast::McuStatus values (wire/fast_link_protocol.h).
#ifndef Q9_FLASHTOOL_MCU_FLASH_H
#define Q9_FLASHTOOL_MCU_FLASH_H

#include <stdint.h>

namespace ft {

void McuFlashUnlock();
void McuFlashLock();
// Erases the page of `pageSize` bytes at `address` (or, with `mass`, the whole flash) and
// checks that the `pageSize` bytes at `address` read back erased.
uint8_t McuFlashErase(uint32_t address, uint32_t pageSize, bool mass = false);
// Programs `bytes` (even) from `data` at `address`, half-words that stay 0xFFFF left alone,
// each read back; the first half-word that fails ends it, its address in `failed`.
uint8_t McuFlashProgram(uint32_t address, const uint8_t* data, uint32_t bytes, uint32_t& failed);

}  // namespace ft

#endif
