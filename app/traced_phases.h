#pragma once
// The Download's phases with the trace told which phase its lines belong to.
#include <string>

#include "app/download_phases.h"
#include "app/timed_phases.h"
#include "serial/port_trace.h"

namespace q9 {

class TracedPhases final : public DownloadPhases {
 public:
  TracedPhases(DownloadPhases& inner, TracingOpener& trace) : inner_(inner), trace_(trace) {}
  bool ReloadHexFile(ImageStore& store, Ui& ui) override { return inner_.ReloadHexFile(store, ui); }
  int ProgramMcu(PhaseContext& ctx, std::span<const uint8_t> image, const std::string& text,
                 int statusLine) override {
    trace_.SetPhase(statusLine == 1 ? "flash-tool" : "mcu");
    return inner_.ProgramMcu(ctx, image, text, statusLine);
  }
  bool DownloadQ9Flash(PhaseContext& ctx, const ImageStore& store, int statusLine) override {
    trace_.SetPhase("q9-flash");
    return inner_.DownloadQ9Flash(ctx, store, statusLine);
  }
  ToolDownload DownloadThroughTool(PhaseContext& ctx, const ImageStore& store, std::span<const uint8_t> mcuImage,
                                   const std::function<void(ToolPart)>& partBegins) override {
    return inner_.DownloadThroughTool(ctx, store, mcuImage, [&](ToolPart part) {
      trace_.SetPhase(ToolPhaseName(part, store.Q9Length != 0));
      if (partBegins) partBegins(part);
    });
  }

 private:
  DownloadPhases& inner_;
  TracingOpener& trace_;
};

}  // namespace q9
