#pragma once
// A Download carried by the flash tool loaded into RAM: the ROM bootloader loads the tool and
// starts it with Go (the MCU's flash untouched), the tool writes the Q9 flash when there is
// an image for it, then the MCU's own image over the same fast link, and the machine is
// started the way the bootloader path does it: a reset with the boot line low.
#include <cstdint>
#include <functional>
#include <span>

#include "images/image_store.h"
#include "serial/phase_context.h"

namespace q9 {

// The parts of the way, in the order they begin.
enum class ToolPart : uint8_t { Load, Q9, Mcu };

struct ToolDownload {
  // False: this way could not be taken (the bootloader refused the load, or the tool in RAM
  // did not offer to write the MCU's flash); nothing was shown and nothing written to the
  // MCU's flash. The caller goes the original way.
  bool taken = false;
  bool ended = false;        // taken, and ended with its message (or a stop) before any write
  bool q9Done = false;       // the Q9 flash reached a verdict, or ended with its message
  bool q9Accepted = false;   // ... and that verdict was accepted
  enum class Mcu : uint8_t {
    NotWritten,  // not begun, or the tool stopped answering before it: the bootloader may write it
    Written,     // written, read back and its CRC the image's; the machine was started
    Failed,      // the tool reported a failure: its message (with the address) was shown
  } mcu = Mcu::NotWritten;
};

// The page the MCU's flash erases in, by the bootloader's product ID.
uint32_t McuPageSize(uint16_t productId);

// `flashTool` is the tool linked for RAM (FlashToolRamImage). Status: line 1 for the tool and
// the Q9 flash (as DownloadQ9Flash), line 2 for the MCU image ("Write STM32..." / "Write
// GD32..." and "done!"). A stop ends it at the next frame; the caller sees its request.
// `partBegins` hears each part as it begins (Q9 only with a Q9 image).
ToolDownload DownloadThroughTool(PhaseContext& ctx, const ImageStore& store, std::span<const uint8_t> mcuImage,
                                 std::span<const uint8_t> flashTool,
                                 const std::function<void(ToolPart)>& partBegins);

}  // namespace q9
