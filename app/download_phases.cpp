#include "app/download_phases.h"

#include "app/download_command.h"
#include "flashlink/download_q9_flash.h"
#include "images/hex_reader.h"
#include "serial/program_mcu.h"

namespace q9 {

bool MachinePhases::ReloadHexFile(ImageStore& store, Ui& ui) { return LoadHexFile(store, ui); }

int MachinePhases::ProgramMcu(PhaseContext& ctx, std::span<const uint8_t> image,
                              const std::string& text, int statusLine) {
  return q9::ProgramMcu(ctx, image, text, statusLine);
}

bool MachinePhases::DownloadQ9Flash(PhaseContext& ctx, const ImageStore& store, int statusLine) {
  return q9::DownloadQ9Flash(ctx, store, statusLine);
}

ToolDownload MachinePhases::DownloadThroughTool(PhaseContext& ctx, const ImageStore& store,
                                               std::span<const uint8_t> mcuImage,
                                               const std::function<void(ToolPart)>& partBegins) {
  if (ctx.checks.ramFlashTool.empty()) return {};
  return q9::DownloadThroughTool(ctx, store, mcuImage, ctx.checks.ramFlashTool, partBegins);
}

DownloadOutcome RunDownload(ImageStore& store, PhaseContext& ctx,
                            std::span<const uint8_t> flashToolImage) {
  MachinePhases phases;
  return RunDownload(store, ctx, flashToolImage, phases);
}

}  // namespace q9
