#pragma once
// Reads an image back from the MCU's flash with the ROM bootloader's Read Memory (0x11),
// 256 bytes at a time, and compares it with the bytes that were written. Nothing else can
// tell a machine that took the image from a peer that merely acknowledged every byte.
#include <cstdint>
#include <functional>
#include <span>

#include "serial/bootloader_link.h"
#include "serial/download_checks.h"

namespace q9 {

struct ReadBackResult {
  McuReadBack outcome = McuReadBack::NotRead;
  uint32_t address = 0;  // Differs: the first byte that differs or did not come
};

// `image` as written from `base` on; `progress` gets 0..100 after each piece. A piece whose
// answer is missing, cut short or different is read again, twice at most, so that a byte
// lost or garbled on the way back (Read Memory carries no checksum) is not taken for a
// flash that differs. A Read Memory refused with NACK every time means read protection.
ReadBackResult ReadBackImage(BootloaderLink& link, std::span<const uint8_t> image, uint32_t base,
                             const std::function<void(int)>& progress);

}  // namespace q9
