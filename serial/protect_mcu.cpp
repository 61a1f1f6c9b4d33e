#include "serial/protect_mcu.h"

#include <memory>

#include "serial/bootloader_link.h"

namespace q9 {
namespace {
constexpr uint8_t kCmdReadoutProtect = 0x82;
// The option bytes' erase and write, and the reset the bootloader makes after them.
constexpr uint32_t kProtectLimitMs = 2000;
const char kNotProtected[] = "The MCU was written but not read-protected";
}  // namespace

bool ProtectMcu(PhaseContext& ctx) {
  OpenError why = OpenError::None;
  std::unique_ptr<SerialPort> port = OpenBootloaderPort(ctx.ports, ctx.portName, &why, ctx.stop);
  if (!port) {
    ctx.ui.ShowDetailedMessage(kNotProtected, ctx.ports.OpenFailureReason(ctx.portName, why));
    return false;
  }
  BootloaderLink link(*port, ctx.clock, ctx.link, ctx.stop);
  auto fail = [&](const std::string& detail) {
    port->Close();
    if (!link.Stopped()) ctx.ui.ShowDetailedMessage(kNotProtected, detail);
    return false;
  };
  if (!link.ActivateBootloader()) return fail("the bootloader did not answer: " + DescribeSyncAttempts(link.LastSync()));
  link.SendCommand(kCmdReadoutProtect);
  if (!link.ReadAck())
    return fail(link.NackSeen() ? "the bootloader refused Readout Protect (NACK)"
                                : "the bootloader did not answer Readout Protect");
  if (!link.WaitAckFor(kProtectLimitMs)) return fail("the bootloader did not confirm the protection");
  // The bootloader resets the MCU to take the option bytes in; this reset starts its program.
  link.ResetToRun();
  port->Close();
  if (ctx.findings) ctx.findings->mcuProtected = true;
  return true;
}

}  // namespace q9
