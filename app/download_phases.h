#pragma once
// The steps a Download is made of. The machine's set talks to the port; a scripted set in its
// place runs a Download dry, so the order of the steps can be checked without a machine.
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "ui/ui.h"
#include "flashlink/download_through_tool.h"
#include "images/image_store.h"
#include "serial/phase_context.h"

namespace q9 {

class DownloadPhases {
 public:
  virtual ~DownloadPhases() = default;
  // Reads the HEX file last chosen again from disk. True when it was read to its end without
  // any message box.
  virtual bool ReloadHexFile(ImageStore& store, Ui& ui) = 0;
  // 0 when the image was written and started, 1 when it stopped after its own message box.
  virtual int ProgramMcu(PhaseContext& ctx, std::span<const uint8_t> image, const std::string& text,
                         int statusLine) = 0;
  // True when the flash tool's verification is accepted.
  virtual bool DownloadQ9Flash(PhaseContext& ctx, const ImageStore& store, int statusLine) = 0;
  // The flash tool in RAM writes the Q9 flash (when loaded) and the MCU image. A set of
  // phases without it leaves it not taken, and the Download goes the original way.
  virtual ToolDownload DownloadThroughTool(PhaseContext& /*ctx*/, const ImageStore& /*store*/,
                                           std::span<const uint8_t> /*mcuImage*/,
                                           const std::function<void(ToolPart)>& /*partBegins*/) {
    return {};
  }
};

// The real steps: the HEX reader, the bootloader client and the flash-tool link.
class MachinePhases final : public DownloadPhases {
 public:
  bool ReloadHexFile(ImageStore& store, Ui& ui) override;
  int ProgramMcu(PhaseContext& ctx, std::span<const uint8_t> image, const std::string& text,
                 int statusLine) override;
  bool DownloadQ9Flash(PhaseContext& ctx, const ImageStore& store, int statusLine) override;
  ToolDownload DownloadThroughTool(PhaseContext& ctx, const ImageStore& store,
                                   std::span<const uint8_t> mcuImage,
                                   const std::function<void(ToolPart)>& partBegins) override;
};

}  // namespace q9
