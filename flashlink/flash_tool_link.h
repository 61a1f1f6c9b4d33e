#pragma once
// The host's side of the flash-tool connection: opening the port at the flash tool's speed
// and the probe / transfer start that must succeed before a Q9 flash download.
#include <cstdint>
#include <memory>

#include "serial/bootloader_link.h"
#include "serial/phase_context.h"

namespace q9 {

// 460800 baud, 8 data bits, no parity, 1 stop bit. Everything else stays as the port has it.
inline constexpr LineSettings kFlashToolLine{460800, 8, Parity::None, 1};
// Read: 50 ms after a byte, 100 ms per byte plus 500 ms in all (a one-byte read gives up
// after 600 ms). Write: 20 ms per byte plus 500 ms.
inline constexpr Timeouts kFlashToolTimeouts{50, 100, 500, 20, 500};
// DownloadReady must arrive within this time from the start of the connection step.
inline constexpr uint32_t kDownloadReadyLimitMs = 6000;

// Opens ctx.portName for the flash tool. Returns nullptr when the port cannot be opened
// (with the reason in `error`, if given); the line settings' outcome is not examined (a
// refused setting shows as a failed probe). The port's waits end early on ctx.stop.
std::unique_ptr<SerialPort> OpenFlashToolPort(PhaseContext& ctx, OpenError* error = nullptr);

// Probe (0xE5, answered by 0xE6 as the very first byte) and transfer start (0xC7, answered
// by 0xC8 within kDownloadReadyLimitMs). Sets the port's timeouts and purges it first.
bool ConnectFlashTool(BootloaderLink& link, Clock& clock);

// Reads single bytes until one equals `wanted`, skipping all others and empty reads, as long
// as fewer than `limitMs` have passed since `startTick` and the link is not stopped.
// `wanted` must not be 0, which is what an empty read gives.
bool WaitForByteSince(BootloaderLink& link, Clock& clock, uint8_t wanted, uint32_t startTick,
                      uint32_t limitMs);

}  // namespace q9
