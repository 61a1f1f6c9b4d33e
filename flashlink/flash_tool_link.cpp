#include "flashlink/flash_tool_link.h"

#include "wire/flash_tool_protocol.h"

namespace q9 {
namespace {

constexpr uint32_t kInstantReadMs = 10;
constexpr uint32_t kEmptyReadPauseMs = 100;

}  // namespace

std::unique_ptr<SerialPort> OpenFlashToolPort(PhaseContext& ctx, OpenError* error) {
  auto port = ctx.ports.Open(ctx.portName, PortPurpose::FlashTool, error);
  if (!port) return nullptr;
  port->WatchStop(ctx.stop);
  port->SetLineSettings(kFlashToolLine);
  return port;
}

bool WaitForByteSince(BootloaderLink& link, Clock& clock, uint8_t wanted, uint32_t startTick,
                      uint32_t limitMs) {
  // Unsigned difference: correct across the wrap of the tick counter. Every read returns
  // within the port's read time-outs, so the loop ends within one read after the limit.
  while (static_cast<uint32_t>(clock.TickMs() - startTick) < limitMs && !link.Stopped()) {
    const uint32_t before = clock.TickMs();
    const uint8_t b = link.ReadByte();
    if (b == wanted) return true;
    if (link.Port().Lost()) return false;
    // A read that comes back empty at once (an adapter that was unplugged fails every read
    // at once) must not turn the wait into a busy loop.
    if (b == 0 && static_cast<uint32_t>(clock.TickMs() - before) < kInstantReadMs)
      clock.SleepMs(kEmptyReadPauseMs);
  }
  return false;
}

bool ConnectFlashTool(BootloaderLink& link, Clock& clock) {
  const uint32_t t0 = clock.TickMs();
  link.Port().SetTimeouts(kFlashToolTimeouts);
  link.Port().PurgeReceived();

  link.WriteByte(ftp::kProbe);
  if (link.ReadByte() != ftp::kProbeReply) return false;

  link.WriteByte(ftp::kStartDownload);
  return WaitForByteSince(link, clock, ftp::kDownloadReady, t0, kDownloadReadyLimitMs);
}

}  // namespace q9
