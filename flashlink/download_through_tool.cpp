#include "flashlink/download_through_tool.h"

#include "flashlink/download_q9_flash.h"
#include "flashlink/fast_link.h"
#include "flashlink/fast_mcu_write.h"
#include "flashlink/flash_tool_link.h"
#include "flashtool/flash_tool_image.h"
#include "serial/bootloader_link.h"
#include "serial/load_into_ram.h"
#include "wire/flash_tool_ram.h"

namespace q9 {
namespace {

constexpr const char* kFlashToolText = "Falsh tools...";
// From Go to the tool's first answer: its clocks and the line, well under this.
constexpr uint32_t kStartPauseMs = 20;

std::string ChipText(const LinkState& link) { return link.chipKind == kChipGd32 ? "Write GD32..." : "Write STM32..."; }

}  // namespace

uint32_t McuPageSize(uint16_t productId) {
  // Low- and medium-density F1 parts erase 1 KiB pages; the others (and an unknown part,
  // whose 2 KiB erase would also clear a 1 KiB page's neighbour before it is written) 2 KiB.
  return productId == 0x0412 || productId == 0x0410 ? 1024 : 2048;
}

ToolDownload DownloadThroughTool(PhaseContext& ctx, const ImageStore& store, std::span<const uint8_t> mcuImage,
                                 std::span<const uint8_t> flashTool,
                                 const std::function<void(ToolPart)>& partBegins) {
  ToolDownload result;
  auto begins = [&](ToolPart part) {
    if (partBegins) partBegins(part);
  };
  begins(ToolPart::Load);
  Ui& ui = ctx.ui;
  const bool withQ9 = store.Q9Length != 0;
  const int toolLine = withQ9 ? 1 : 0;
  const RamLoad load = LoadIntoRam(ctx, flashTool, kFlashToolRamBase, kFlashToolText, toolLine);
  if (load == RamLoad::Refused) return result;
  result.taken = true;
  result.ended = load != RamLoad::Started;
  if (result.ended) return result;
  SleepUnlessStopped(ctx.clock, ctx.stop, kStartPauseMs);
  ui.ReportProgress({ProgressStep::ConnectingToTool});

  OpenError why = OpenError::None;
  auto port = OpenFlashToolPort(ctx, &why);
  if (!port) {
    ui.ShowDetailedMessage("Can't open " + ctx.portName, ctx.ports.OpenFailureReason(ctx.portName, why));
    result.ended = true;
    return result;
  }
  BootloaderLink lines(*port, ctx.clock, ctx.link, ctx.stop);
  lines.SetRts(false);  // the boot line low: a reset from now on starts the MCU's flash
  FastLinkSession session(*port, ctx.clock, ctx.stop);
  if (!session.Open() || !(session.Answer().capabilities & fast::kCapMcuFlash)) {
    port->Close();
    result.taken = StopRequested(ctx.stop);
    return result;
  }
  if (withQ9) {
    if (toolLine) ui.SetStatusLine(toolLine, std::string(kFlashToolText) + "done!");
    bool kept = false;
    begins(ToolPart::Q9);
    result.q9Done = true;
    result.q9Accepted = DownloadOverFastLink(ctx, store, session, *port, 1, &kept);
    if (!kept) return result;
  } else if (!session.Negotiate(ctx.checks.maxBaud)) {
    port->Close();
    return result;
  } else if (ctx.findings) {
    ctx.findings->flashToolProtocol = "fast";
    ctx.findings->flashToolBaud = session.Rate();
  }

  begins(ToolPart::Mcu);
  const std::string text = ChipText(ctx.link);
  ui.SetStatusLine(2, text);
  ui.SetProgress(0);
  ui.ReportProgress({ProgressStep::WritingMcu, 0, mcuImage.size()});
  ui.ProcessMessages();
  const FastMcuWriteResult written =
      FastMcuWrite(session, ctx.clock, mcuImage, McuPageSize(ctx.link.productId), [&](int percent) {
        ui.SetProgress(percent);
        ui.ReportProgress({ProgressStep::WritingMcu,
                           uint64_t{mcuImage.size()} * static_cast<uint64_t>(ClampPercent(percent)) / 100,
                           mcuImage.size()});
        ui.ProcessMessages();
      });
  using End = FastMcuWriteResult::End;
  if (written.end == End::Written || written.end == End::Failed) {
    const uint16_t bye = session.NextSequence();
    session.Request(fast::EncodeFrame(fast::kBye, bye), fast::kByeOk, bye, 100, 1);
  }
  switch (written.end) {
    case End::Written:
      ui.SetStatusLine(2, text + "done!");
      ui.ReportProgress({ProgressStep::StartingMcu});
      ui.ProcessMessages();
      lines.ResetToRun();
      result.mcu = ToolDownload::Mcu::Written;
      // Every half-word was read back as it was programmed, and the whole by its CRC.
      if (ctx.findings && ctx.checks.verifyMcuImage) ctx.findings->mcuReadBack = McuReadBack::Same;
      break;
    case End::Failed:
      ui.SetStatusLine(2, text + "ERROR!");
      port->Close();
      // The tool programs the vector table only after every other block, and erases it again
      // when the whole does not match: what it leaves does not start.
      ui.ShowDetailedMessage(McuWriteFailureText(written),
                             "The vector table was left erased: the machine will stay in its bootloader until "
                             "the next Download.");
      result.mcu = ToolDownload::Mcu::Failed;
      break;
    case End::Stopped: ui.SetStatusLine(2, text + kStoppedText); break;
    case End::Refused:
    case End::Silent: break;  // the bootloader writes it instead
  }
  port->Close();
  return result;
}

}  // namespace q9
