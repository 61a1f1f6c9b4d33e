#include "serial/load_into_ram.h"

#include <algorithm>

#include "serial/bootloader_link.h"
#include "serial/mcu_identity.h"

namespace q9 {
namespace {
const char kSyncMessage[] = "Please Check Machine Power On \n\nSerial Port Select\n";
}  // namespace

RamLoad LoadIntoRam(PhaseContext& ctx, std::span<const uint8_t> image, uint32_t address,
                    const std::string& text, int statusLine) {
  OpenError why = OpenError::None;
  std::unique_ptr<SerialPort> port = OpenBootloaderPort(ctx.ports, ctx.portName, &why, ctx.stop);
  if (!port) {
    ctx.ui.ShowDetailedMessage("Can't open " + ctx.portName, ctx.ports.OpenFailureReason(ctx.portName, why));
    return RamLoad::Failed;
  }
  BootloaderLink link(*port, ctx.clock, ctx.link, ctx.stop);
  ctx.ui.ReportProgress({ProgressStep::WakingBootloader});
  auto fail = [&](RamLoad result, const std::string& message, const std::string& detail) {
    port->Close();
    if (!link.Stopped() && !message.empty()) ctx.ui.ShowDetailedMessage(message, detail);
    return result;
  };
  if (!link.ActivateBootloader()) return fail(RamLoad::Failed, kSyncMessage, DescribeSyncAttempts(link.LastSync()));
  // The chip kind and the product ID, for the flash's page size. A peer that does not answer
  // Get is refused below, as not the machine's bootloader.
  BootloaderIdentity identity;
  if (const uint8_t kind = IdentifyChip(link, identity)) ctx.link.chipKind = kind;
  if (identity.productId) ctx.link.productId = *identity.productId;
  // What the MCU is and how much flash it has, before anything is loaded: the tool would
  // write the Q9 flash first and only then find that the MCU image does not fit. A refused
  // read (read protection) leaves the size unknown, and the load then goes its way.
  if (link.Stopped()) return fail(RamLoad::Failed, {}, {});
  identity.flashKiB = ReadFlashKiB(link, identity.productId);
  identity.uniqueId = ReadUniqueId(link, identity.productId);
  NoteUnit(ctx, identity);
  if (const std::string unknown = UnrecognisedBootloader(identity); !unknown.empty())
    return fail(RamLoad::Failed, NotQ9BootloaderMessage(),
                "What gave it away: " + unknown + ". Nothing was erased or written.");
  if (identity.flashKiB && ctx.mcuImageBytes != 0) {
    const std::string refusal = DoesNotFit(ctx.mcuImageName, ctx.mcuImageBytes, *identity.flashKiB, identity.version);
    if (!refusal.empty())
      return fail(RamLoad::Failed, refusal, "Nothing was erased or written; the machine keeps its program.");
  }
  if (statusLine >= 1 && statusLine <= 3) ctx.ui.SetStatusLine(statusLine, text);
  ctx.ui.ReportProgress({ProgressStep::WritingFlashTool, 0, image.size()});
  ctx.ui.ProcessMessages();

  for (size_t offset = 0; offset < image.size(); offset += kWriteMemoryMaxBytes) {
    if (link.Stopped()) return fail(RamLoad::Failed, {}, {});
    const size_t take = std::min(kWriteMemoryMaxBytes, image.size() - offset);
    if (!link.WriteMemoryRetried(address + static_cast<uint32_t>(offset), image.subspan(offset, take))) {
      port->Close();
      return link.Stopped() ? RamLoad::Failed : RamLoad::Refused;
    }
    ctx.ui.SetProgress(static_cast<int>((offset + take) * 100 / image.size()));
    ctx.ui.ReportProgress({ProgressStep::WritingFlashTool, offset + take, image.size()});
    ctx.ui.ProcessMessages();
  }
  ctx.ui.ReportProgress({ProgressStep::StartingFlashTool});
  link.SendCommand(kCmdGo);
  bool started = link.ReadAck();
  if (started) {
    link.SendAddress(address);
    started = link.ReadAck();
  }
  port->Close();
  if (started) return RamLoad::Started;
  return link.Stopped() ? RamLoad::Failed : RamLoad::Refused;
}

}  // namespace q9
