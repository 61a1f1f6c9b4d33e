#pragma once
// A dry-run phase set for the Download command: records every phase it is asked to run, with
// the image, text and status line it got, and answers as scripted.
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "app/download_phases.h"
#include "images/hex_reader.h"
#include "tests/flashlink/fake_flash_tool.h"

namespace q9::test {

struct PhaseCall {
  std::string phase;            // "reload", "program", "q9" or "tool"
  std::string text;             // the text passed to ProgramMcu
  int statusLine = 0;
  std::vector<uint8_t> image;   // the image passed to ProgramMcu
  uint64_t atMs = 0;            // virtual time of the call
  std::string line2;            // status line 2 as it stood at the call
  DownloadChecks checks{};      // what the call was asked to check
};

class ScriptedPhases : public DownloadPhases {
 public:
  ScriptedPhases(FakeClock& clock, const std::string (&lines)[3]) : clock_(clock), lines_(lines) {}

  bool ReloadHexFile(ImageStore& store, Ui& ui) override {
    Record("reload", "", 0, {});
    if (realReload) return LoadHexFile(store, ui);
    if (onReload) onReload(store, ui);
    return reloadResult;
  }
  int ProgramMcu(PhaseContext& ctx, std::span<const uint8_t> image, const std::string& text,
                 int statusLine) override {
    Record("program", text, statusLine, {image.begin(), image.end()});
    calls.back().checks = ctx.checks;
    if (during) during(ctx, calls.back());
    const int result = programResults.empty() ? 0 : programResults.front();
    if (!programResults.empty()) programResults.pop_front();
    if (result != 0) ctx.ui.ShowMessage("phase stopped");
    return result;
  }
  bool DownloadQ9Flash(PhaseContext& ctx, const ImageStore&, int statusLine) override {
    Record("q9", "", statusLine, {});
    calls.back().checks = ctx.checks;
    if (during) during(ctx, calls.back());
    return q9Accepted;
  }
  ToolDownload DownloadThroughTool(PhaseContext& ctx, const ImageStore&, std::span<const uint8_t>,
                                   const std::function<void(ToolPart)>& partBegins) override {
    if (!throughTool) return {};
    Record("tool", "", 0, {});
    return throughTool(ctx, partBegins);
  }

  // Script.
  bool realReload = false;
  bool reloadResult = true;
  std::function<void(ImageStore&, Ui&)> onReload;
  std::deque<int> programResults;  // one per ProgramMcu call; 0 when none is left
  bool q9Accepted = true;
  // Runs inside each ProgramMcu and DownloadQ9Flash call, before it answers: a message, a stop.
  std::function<void(PhaseContext&, const PhaseCall&)> during;
  // The flash tool in RAM; none: the way is not offered, as by the phases without it.
  std::function<ToolDownload(PhaseContext&, const std::function<void(ToolPart)>&)> throughTool;

  std::vector<PhaseCall> calls;

  // "program:Falsh tools...:1" style names of the calls, for comparing whole sequences.
  std::vector<std::string> Sequence() const {
    std::vector<std::string> out;
    for (const auto& c : calls) {
      std::string name = c.phase;
      if (c.phase == "program") name += ":" + c.text;
      if (c.phase != "reload") name += ":" + std::to_string(c.statusLine);
      out.push_back(name);
    }
    return out;
  }

 private:
  void Record(const char* phase, const std::string& text, int line, std::vector<uint8_t> image) {
    calls.push_back({phase, text, line, std::move(image), clock_.elapsed, lines_[1]});
  }
  FakeClock& clock_;
  const std::string (&lines_)[3];
};

}  // namespace q9::test
