#pragma once
// The machine's phases, each timed on the Download's clock (simulated time on the simulated
// machine, wall-clock time on a port) for the record of the Download.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/download_phases.h"

namespace q9 {

// The phases as the record names them, in the order they run.
inline constexpr const char* kFlashToolPhase = "flash-tool";
inline constexpr const char* kQ9FlashPhase = "q9-flash";
inline constexpr const char* kMcuPhase = "mcu";

// The phase a part of the tool's way belongs to: loading the tool is the flash tool's phase
// when it writes the Q9 flash too, and part of the MCU's when it writes the MCU image alone.
inline const char* ToolPhaseName(ToolPart part, bool withQ9) {
  switch (part) {
    case ToolPart::Load: return withQ9 ? kFlashToolPhase : kMcuPhase;
    case ToolPart::Q9: return kQ9FlashPhase;
    case ToolPart::Mcu: break;
  }
  return kMcuPhase;
}

// Where a phase stands until its own steps say more: a phase may stop before its first word.
inline ProgressStep FirstStepOf(const char* phase) {
  return phase == kQ9FlashPhase ? ProgressStep::ConnectingToTool : ProgressStep::WakingBootloader;
}

class TimedPhases final : public DownloadPhases {
 public:
  TimedPhases() : inner_(machine_) {}
  // Times `inner`'s phases; `begins` hears each phase's name as it begins.
  explicit TimedPhases(DownloadPhases& inner, std::function<void(const char*)> begins = {})
      : inner_(inner), begins_(std::move(begins)) {}

  bool ReloadHexFile(ImageStore& store, Ui& ui) override { return inner_.ReloadHexFile(store, ui); }
  int ProgramMcu(PhaseContext& ctx, std::span<const uint8_t> image, const std::string& text,
                 int statusLine) override {
    const char* phase = Begin(statusLine == 1 ? kFlashToolPhase : kMcuPhase, ctx.ui);
    const uint32_t start = ctx.clock.TickMs();
    const int result = inner_.ProgramMcu(ctx, image, text, statusLine);
    Note(phase, ctx.clock.TickMs() - start);
    return result;
  }
  bool DownloadQ9Flash(PhaseContext& ctx, const ImageStore& store, int statusLine) override {
    const char* phase = Begin(kQ9FlashPhase, ctx.ui);
    const uint32_t start = ctx.clock.TickMs();
    const bool accepted = inner_.DownloadQ9Flash(ctx, store, statusLine);
    Note(phase, ctx.clock.TickMs() - start);
    return accepted;
  }

  // Each part of the tool's way is timed as the phase of the original way that does its work.
  ToolDownload DownloadThroughTool(PhaseContext& ctx, const ImageStore& store, std::span<const uint8_t> mcuImage,
                                   const std::function<void(ToolPart)>& partBegins) override {
    const char* phase = nullptr;
    uint32_t start = 0;
    const ToolDownload result = inner_.DownloadThroughTool(ctx, store, mcuImage, [&](ToolPart part) {
      const char* name = ToolPhaseName(part, store.Q9Length != 0);
      if (phase != name) {
        if (phase) Note(phase, ctx.clock.TickMs() - start);
        phase = Begin(name, ctx.ui);
        start = ctx.clock.TickMs();
      }
      if (partBegins) partBegins(part);
    });
    if (phase && result.taken) Note(phase, ctx.clock.TickMs() - start);
    return result;
  }

  // Seconds per phase, in the order they ran.
  const std::vector<std::pair<std::string, double>>& Seconds() const { return seconds_; }

 private:
  const char* Begin(const char* phase, Ui& ui) {
    if (begins_) begins_(phase);
    ui.ReportProgress({FirstStepOf(phase)});
    return phase;
  }
  void Note(const char* phase, uint32_t ms) { seconds_.emplace_back(phase, ms / 1000.0); }

  MachinePhases machine_;
  DownloadPhases& inner_;
  std::function<void(const char*)> begins_;
  std::vector<std::pair<std::string, double>> seconds_;
};

}  // namespace q9
