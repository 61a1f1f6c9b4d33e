#pragma once
// Read protection after a Download that wrote and checked the MCU's program: the bootloader's
// Readout Protect, after which the MCU's flash can be read by its own program only, and a
// bootloader lifts the protection only by erasing the flash. Asked for by the front end
// (q9flash --protect); never part of a Download by default.
#include "serial/phase_context.h"

namespace q9 {

// Opens the port, wakes the bootloader, sends Readout Protect and waits for its second ACK,
// then resets the MCU into its program. True when the bootloader confirmed it; otherwise its
// message is shown ("The MCU was written but not read-protected") and false.
bool ProtectMcu(PhaseContext& ctx);

}  // namespace q9
