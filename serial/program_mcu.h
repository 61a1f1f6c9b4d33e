#pragma once
// Writes one image into the MCU's flash from 0x08000000 through the ROM bootloader, starts
// it and resets the MCU into normal operation.
#include <cstdint>
#include <span>
#include <string>

#include "serial/phase_context.h"

namespace q9 {

inline constexpr uint32_t kMcuFlashBase = 0x08000000;

// Before the erase, a peer that is not an STM32F1/GD32F1 bootloader, or an image (or
// ctx.mcuImageBytes, the image the Download writes last) larger than the flash the MCU
// reports, ends it with its message and nothing erased. The blocks after the first go
// first, then the vector table's block, its first word last as a write of its own: cut short
// anywhere, the MCU finds no stack pointer and stays in its bootloader (a write or read-back
// that fails in that block has its page erased again).
// `text` is shown on status lines 1 and 3; line 2 shows the chip's own texts. Returns 0 when
// the sequence ran to its end (the caller then clears McuWriteFailed), 1 when it stopped
// after showing a message box. Opens ctx.portName through ctx.ports and closes it on every
// path; reads and updates ctx.link. With ctx.checks.verifyMcuImage the image is read back
// before it is started: "Verify failed at 0x..." (the first byte that differs) or the
// read protection that kept it from being read ends the sequence with 1, the MCU left in its
// bootloader. A stop (ctx.stop) ends the sequence at its next frame or wait with 1 and no
// message box: its line ends with "Stopped" (or keeps its "done!" when the image was
// written whole and only not started), the port is closed, the MCU left in its bootloader.
int ProgramMcu(PhaseContext& ctx, std::span<const uint8_t> image, const std::string& text,
               int statusLine);

}  // namespace q9
