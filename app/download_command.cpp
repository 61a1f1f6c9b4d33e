#include "app/download_command.h"

#include <algorithm>

namespace q9 {
namespace {

constexpr const char* kFlashToolText = "Falsh tools...";
constexpr const char* kMcuText = "Write STM32...";
constexpr const char* kWaitText = "Wait...";

std::span<const uint8_t> McuImageOf(const ImageStore& store) {
  const size_t length = std::min<size_t>(store.McuLength, store.mcuImage.size());
  return {store.mcuImage.data(), length};
}

}  // namespace

DownloadOutcome RunDownload(ImageStore& store, PhaseContext& ctx,
                            std::span<const uint8_t> flashToolImage, DownloadPhases& phases) {
  Ui& ui = ctx.ui;
  for (int line = 1; line <= 3; ++line) ui.SetStatusLine(line, "");
  DownloadOutcome outcome;  // both flags start set

  if (store.loadedKind == LoadedKind::None) {
    ui.ShowMessage(kPleaseLoadFileMessage);
    return outcome;
  }
  // The HEX file may have been rebuilt since it was loaded; write what is on disk now. A file
  // that cannot be read whole has shown its message, and nothing of it may be written.
  if (store.loadedKind == LoadedKind::Hex && !phases.ReloadHexFile(store, ui)) return outcome;
  // After a failed load an image holds an earlier file, or part of one, not what was chosen.
  if (store.mcuLoadFailed || store.q9LoadFailed) {
    ui.ShowMessage(store.mcuLoadFailed ? kMcuLoadFailedMessage : kQ9LoadFailedMessage);
    return outcome;
  }
  // Without an MCU image the bootloader phase would erase the MCU and write nothing.
  if (store.McuLength == 0) {
    ui.ShowMessage(kNoMcuImageMessage);
    return outcome;
  }
  const bool withQ9 = store.Q9Length != 0;
  if (withQ9 && flashToolImage.empty()) {
    ui.ShowMessage(kNoFlashToolMessage);
    return outcome;
  }

  if (withQ9) {
    if (phases.ProgramMcu(ctx, flashToolImage, kFlashToolText, 1) != 0) return outcome;
    ctx.clock.SleepMs(kFlashToolStartPauseMs);
    if (phases.DownloadQ9Flash(ctx, store, 1)) outcome.q9VerifyFailed = false;
    ui.SetStatusLine(2, kWaitText);
    ui.ProcessMessages();
  }

  if (phases.ProgramMcu(ctx, McuImageOf(store), kMcuText, 2) != 0) return outcome;
  outcome.mcuWriteFailed = false;

  const bool ok = !outcome.mcuWriteFailed && !(withQ9 && outcome.q9VerifyFailed);
  outcome.verdict = ok ? Verdict::Ok : Verdict::Error;
  ui.SetStatusLine(3, ok ? "OK!" : "ERROR!");
  return outcome;
}

}  // namespace q9
