#pragma once
// The machine's phases, each timed on the Download's clock (simulated time on the simulated
// machine, wall-clock time on a port) for the record of the Download.
#include <string>
#include <utility>
#include <vector>

#include "app/download_phases.h"

namespace q9 {

class TimedPhases final : public DownloadPhases {
 public:
  bool ReloadHexFile(ImageStore& store, Ui& ui) override { return inner_.ReloadHexFile(store, ui); }
  int ProgramMcu(PhaseContext& ctx, std::span<const uint8_t> image, const std::string& text,
                 int statusLine) override {
    const uint32_t start = ctx.clock.TickMs();
    const int result = inner_.ProgramMcu(ctx, image, text, statusLine);
    Note(statusLine == 1 ? "flash-tool" : "mcu", ctx.clock.TickMs() - start);
    return result;
  }
  bool DownloadQ9Flash(PhaseContext& ctx, const ImageStore& store, int statusLine) override {
    const uint32_t start = ctx.clock.TickMs();
    const bool accepted = inner_.DownloadQ9Flash(ctx, store, statusLine);
    Note("q9-flash", ctx.clock.TickMs() - start);
    return accepted;
  }

  // Seconds per phase, in the order they ran.
  const std::vector<std::pair<std::string, double>>& Seconds() const { return seconds_; }

 private:
  void Note(const char* phase, uint32_t ms) { seconds_.emplace_back(phase, ms / 1000.0); }

  MachinePhases inner_;
  std::vector<std::pair<std::string, double>> seconds_;
};

}  // namespace q9
