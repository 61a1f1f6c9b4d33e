#pragma once
// Loads a program into the MCU's RAM through the ROM bootloader (Write Memory) and starts it
// there with Go, leaving the MCU's flash untouched. The flash tool runs this way when it is
// to write the MCU's flash itself.
#include <cstdint>
#include <span>
#include <string>

#include "serial/phase_context.h"

namespace q9 {

enum class RamLoad {
  Started,   // every block was taken and Go was answered: the program runs
  Refused,   // a write or Go was not answered with ACK (read protection, an address the
             // bootloader keeps, a line gone quiet): nothing ran and no message was shown
  Failed,    // no answer, a port that cannot be opened, a peer that is not the machine's
             // bootloader, an MCU image (ctx.mcuImageBytes) larger than the MCU's flash, or a
             // stop: the message (if any) was shown and nothing was written
};

// Opens ctx.portName, resets into the bootloader, writes `image` from `address` (a word
// address) in blocks of 256 bytes, sends Go to `address` and closes the port. No reset
// follows Go: the program keeps running. `text` goes on `statusLine` (1..3) while it loads.
RamLoad LoadIntoRam(PhaseContext& ctx, std::span<const uint8_t> image, uint32_t address,
                    const std::string& text, int statusLine);

}  // namespace q9
