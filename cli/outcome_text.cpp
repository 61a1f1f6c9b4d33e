#include "cli/outcome_text.h"

namespace q9::cli {
namespace {

// Line breaks and the spaces around them become one space; no space at either end.
std::string OneLine(const std::string& text) {
  std::string out;
  bool space = false;
  for (char c : text) {
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

}  // namespace

const char* ResultText(Verdict verdict) {
  switch (verdict) {
    case Verdict::Ok: return "OK!";
    case Verdict::Stopped: return "Stopped";
    case Verdict::Error:
    case Verdict::None: break;
  }
  return "ERROR!";
}

std::string OutcomeReason(Verdict verdict, DownloadPhase stoppedIn,
                          const std::vector<std::string>& messages,
                          const std::vector<std::string>& lines) {
  if (verdict == Verdict::Ok) return {};
  if (verdict == Verdict::Stopped) return std::string("stopped in ") + PhaseName(stoppedIn);
  if (!messages.empty()) return OneLine(messages.front());
  for (const std::string& line : lines)
    if (line.find("ERROR!") != std::string::npos) return OneLine(line);
  return "no verdict";
}

std::string StoppedMachineHint(DownloadPhase phase, bool opened) {
  if (!opened) return "nothing was sent to the machine";
  switch (phase) {
    case DownloadPhase::FlashTool:
      return "the MCU's flash may be erased or part-written: Download again before the "
             "machine is used";
    case DownloadPhase::Q9Flash:
      return "the Q9 flash is not whole and the MCU holds the flash tool: Download again "
             "before the machine is used";
    case DownloadPhase::Mcu:
      return "the MCU's program is not whole or not started: Download again before the "
             "machine is used";
    case DownloadPhase::None: break;
  }
  return "Download again before the machine is used";
}

}  // namespace q9::cli
