#include "app/download_command.h"

#include <algorithm>

#include "images/program_start.h"
#include "serial/protect_mcu.h"

namespace q9 {
namespace {

constexpr const char* kFlashToolText = "Falsh tools...";
constexpr const char* kMcuText = "Write STM32...";
constexpr const char* kWaitText = "Wait...";

std::span<const uint8_t> McuImageOf(const ImageStore& store) {
  const size_t length = std::min<size_t>(store.McuLength, store.mcuImage.size());
  return {store.mcuImage.data(), length};
}

// The Download ends on a stop: no further phase, and "Stopped" where the verdict goes.
DownloadOutcome Stopped(Ui& ui, DownloadOutcome outcome, DownloadPhase phase) {
  outcome.verdict = Verdict::Stopped;
  outcome.stoppedIn = phase;
  ui.SetStatusLine(3, kStoppedText);
  ui.ProcessMessages();
  return outcome;
}

// The phases on the machine, for a set that has passed DownloadRefusal.
DownloadOutcome RunPhases(const ImageStore& store, PhaseContext& given,
                          std::span<const uint8_t> flashToolImage, DownloadPhases& phases) {
  // A phase that refuses to go on before writing (a backup that could not be saved) says so
  // in the findings, which this Download therefore always has.
  DownloadFindings ownFindings;
  PhaseContext ctx = given;
  if (!ctx.findings) ctx.findings = &ownFindings;
  // Findings kept from an earlier Download must not refuse this one.
  ctx.findings->refusedBeforeWriting = false;
  auto refused = [&] { return ctx.findings->refusedBeforeWriting; };
  Ui& ui = ctx.ui;
  // Every phase that erases the MCU or loads the tool first checks this image's size.
  ctx.mcuImageBytes = McuImageOf(store).size();
  ctx.mcuImageName = store.mcuLabel;
  DownloadOutcome outcome;  // both flags start set
  // The machine is this Download's from its first phase to its last, not only while a
  // phase has the port open.
  const std::unique_ptr<PortReservation> reservation = ctx.ports.Reserve(ctx.portName);
  auto stopped = [&] { return StopRequested(ctx.stop); };
  const bool withQ9 = store.Q9Length != 0;
  auto verdict = [&] {
    bool ok = !outcome.mcuWriteFailed && !(withQ9 && outcome.q9VerifyFailed);
    // Only a machine that holds the whole set is protected; a protection not confirmed
    // leaves it open, which is no OK!.
    if (ok && ctx.checks.protectMcu && !stopped()) ok = ProtectMcu(ctx);
    outcome.verdict = ok ? Verdict::Ok : Verdict::Error;
    ui.SetStatusLine(3, ok ? "OK!" : "ERROR!");
    return outcome;
  };

  // The flash tool in RAM writes everything at the fast line; where that way is not open,
  // the original one below. A Q9 flash that reached its verdict there is not written again.
  bool q9Done = false;
  if (ctx.checks.protocol == FlashToolProtocol::Fast && !ctx.checks.ramFlashTool.empty()) {
    if (stopped()) return Stopped(ui, outcome, withQ9 ? DownloadPhase::FlashTool : DownloadPhase::Mcu);
    DownloadPhase part = withQ9 ? DownloadPhase::FlashTool : DownloadPhase::Mcu;
    const ToolDownload tool = phases.DownloadThroughTool(ctx, store, McuImageOf(store), [&](ToolPart begun) {
      if (begun == ToolPart::Q9) part = DownloadPhase::Q9Flash;
      if (begun == ToolPart::Mcu) part = DownloadPhase::Mcu;
    });
    if (tool.q9Accepted) outcome.q9VerifyFailed = false;
    if (stopped()) return Stopped(ui, outcome, part);
    // Its message is shown; neither the chips nor the MCU are written, not even the other way.
    if (refused()) return outcome;
    if (tool.taken) {
      q9Done = tool.q9Done;
      if (tool.ended || tool.mcu == ToolDownload::Mcu::Failed) return outcome;
      if (tool.mcu == ToolDownload::Mcu::Written) {
        outcome.mcuWriteFailed = false;
        return verdict();
      }
    }
  }

  if (withQ9 && !q9Done) {
    if (stopped()) return Stopped(ui, outcome, DownloadPhase::FlashTool);
    // Only the machine's own program is read back: the flash tool shows that it is whole
    // by answering the Q9 flash download.
    PhaseContext toolCtx = ctx;
    toolCtx.checks.verifyMcuImage = false;
    const int toolResult = phases.ProgramMcu(toolCtx, flashToolImage, kFlashToolText, 1);
    if (stopped()) return Stopped(ui, outcome, DownloadPhase::FlashTool);
    if (toolResult != 0) return outcome;
    SleepUnlessStopped(ctx.clock, ctx.stop, kFlashToolStartPauseMs);
    if (stopped()) return Stopped(ui, outcome, DownloadPhase::Q9Flash);
    if (phases.DownloadQ9Flash(ctx, store, 1)) outcome.q9VerifyFailed = false;
    if (stopped()) return Stopped(ui, outcome, DownloadPhase::Q9Flash);
    if (refused()) return outcome;
    ui.SetStatusLine(2, kWaitText);
    ui.ProcessMessages();
  }

  if (stopped()) return Stopped(ui, outcome, DownloadPhase::Mcu);
  const int mcuResult = phases.ProgramMcu(ctx, McuImageOf(store), kMcuText, 2);
  // A stop that came after the last safe point still counts: a stopped Download is never OK!.
  if (stopped()) return Stopped(ui, outcome, DownloadPhase::Mcu);
  if (mcuResult != 0) return outcome;
  outcome.mcuWriteFailed = false;
  return verdict();
}

void ClearStatusLines(Ui& ui) {
  for (int line = 1; line <= 3; ++line) ui.SetStatusLine(line, "");
}

}  // namespace

const char* PhaseName(DownloadPhase phase) {
  switch (phase) {
    case DownloadPhase::FlashTool: return "flash-tool";
    case DownloadPhase::Q9Flash: return "q9-flash";
    case DownloadPhase::Mcu: return "mcu";
    case DownloadPhase::None: break;
  }
  return "";
}

std::string DownloadRefusal(const ImageStore& store, std::span<const uint8_t> flashToolImage,
                            const DownloadChecks& checks) {
  if (store.loadedKind == LoadedKind::None) return kPleaseLoadFileMessage;
  // After a failed load an image holds an earlier file, or part of one, not what was chosen.
  if (store.mcuLoadFailed) return kMcuLoadFailedMessage;
  if (store.q9LoadFailed) return kQ9LoadFailedMessage;
  // Without an MCU image the bootloader phase would erase the MCU and write nothing.
  if (store.McuLength == 0) return kNoMcuImageMessage;
  // Written anyway, a file that is no program leaves a machine that does not start.
  if (!checks.anyMcuImage && !StartsAsProgram(McuImageOf(store)))
    return NotAProgramMessage(store.mcuLabel, McuImageOf(store));
  if (store.Q9Length != 0 && flashToolImage.empty()) return kNoFlashToolMessage;
  return {};
}

DownloadOutcome RunDownload(ImageStore& store, PhaseContext& ctx,
                            std::span<const uint8_t> flashToolImage, DownloadPhases& phases) {
  Ui& ui = ctx.ui;
  ClearStatusLines(ui);
  if (store.loadedKind == LoadedKind::None) {
    ui.ShowMessage(kPleaseLoadFileMessage);
    return {};
  }
  // The HEX file may have been rebuilt since it was loaded; write what is on disk now. A file
  // that cannot be read whole has shown its message, and nothing of it may be written.
  if (store.loadedKind == LoadedKind::Hex && !phases.ReloadHexFile(store, ui)) return {};
  if (const std::string refusal = DownloadRefusal(store, flashToolImage, ctx.checks); !refusal.empty()) {
    ui.ShowMessage(refusal);
    return {};
  }
  return RunPhases(store, ctx, flashToolImage, phases);
}

DownloadOutcome RunDownloadOfLoadedSet(const ImageStore& store, PhaseContext& ctx,
                                       std::span<const uint8_t> flashToolImage,
                                       DownloadPhases& phases) {
  ClearStatusLines(ctx.ui);
  if (const std::string refusal = DownloadRefusal(store, flashToolImage, ctx.checks); !refusal.empty()) {
    ctx.ui.ShowMessage(refusal);
    return {};
  }
  return RunPhases(store, ctx, flashToolImage, phases);
}

}  // namespace q9
