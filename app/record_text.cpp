#include "app/record_text.h"

#include <cstdio>

#include "serial/mcu_identity.h"

namespace q9 {
namespace {

std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string Hex16(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04X", value & 0xFFFFu);
  return text;
}

const char* PhaseTitle(const std::string& phase) {
  if (phase == kFlashToolPhase) return "flash tool";
  if (phase == kQ9FlashPhase) return "Q9 flash";
  if (phase == kMcuPhase) return "MCU";
  return phase.c_str();
}

// A text of several lines under a heading: each further line indented to its column.
void AddIndented(std::vector<std::string>& out, const std::string& head, const std::string& text) {
  const std::string indent(head.size(), ' ');
  size_t at = 0;
  bool first = true;
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string part = text.substr(at, end - at);
    if (first || !part.empty()) out.push_back((first ? head : indent) + part);
    first = false;
    at = end + 1;
  }
}

// "  unique ID 5139...  512 KiB flash", or nothing of what was not read.
std::string UnitText(const DownloadFindings& findings) {
  std::string text;
  if (findings.mcuUniqueId) text += "  unique ID " + UniqueIdText(*findings.mcuUniqueId);
  if (findings.mcuFlashKiB) text += "  " + std::to_string(*findings.mcuFlashKiB) + " KiB flash";
  return text;
}

}  // namespace

const char* EndingWord(DownloadEnding::Kind kind) {
  switch (kind) {
    case DownloadEnding::Kind::Ok: return "OK!";
    case DownloadEnding::Kind::Error: return "ERROR!";
    case DownloadEnding::Kind::Stopped: return "Stopped";
    case DownloadEnding::Kind::NotStarted: break;
  }
  return "Not started";
}

std::string SecondsText(double seconds, bool simulated) {
  return Format(seconds < 10 ? "%.2f s" : "%.1f s", seconds) + (simulated ? " (simulated)" : "");
}

std::vector<std::string> RecordTextLines(const DownloadRecord& record, const DownloadEnding& ending,
                                         const std::vector<JournalEntry>& journal,
                                         const PortDetails& port) {
  std::vector<std::string> out;
  out.push_back(std::string(EndingWord(ending.kind)) + "  " + ending.reason);
  if (!ending.leaves.empty()) out.push_back("next: " + ending.leaves);
  if (!ending.next.empty()) out.push_back("next: " + ending.next);
  out.push_back("Began " + record.utcTime + ", took " +
                SecondsText(record.seconds, record.simulated));
  out.push_back("Port " + DescribePortLine(port));
  for (const RecordedFile& f : record.files)
    out.push_back("File " + f.name + "  " + std::to_string(f.size) + " bytes  SHA-256 " + f.sha256);
  out.push_back(std::string("MCU ") + (record.chipKind == 1   ? "STM32"
                                       : record.chipKind == 2 ? "GD32"
                                                              : "not identified") +
                UnitText(record.findings));
  if (record.checks.protectMcu)
    out.push_back(std::string("MCU read protection ") + (record.findings.mcuProtected ? "set" : "not set"));

  out.emplace_back();
  out.emplace_back("What the Download showed:");
  for (const JournalEntry& e : journal) {
    const std::string time = Format("%9.3f s  ", e.ms / 1000.0);
    switch (e.kind) {
      case JournalEntry::Kind::StatusLine:
        out.push_back(time + "line " + std::to_string(e.line) + "  " +
                      (e.text.empty() ? "(cleared)" : e.text));
        break;
      case JournalEntry::Kind::Message:
        AddIndented(out, time + "message ", OneLine(e.text));
        if (!e.detail.empty())
          AddIndented(out, std::string(time.size(), ' ') + "        ", e.detail);
        break;
      case JournalEntry::Kind::Hint: AddIndented(out, time + "hint    ", e.text); break;
    }
  }

  out.emplace_back();
  if (record.findings.chipOutcomesReported) {
    out.emplace_back("Chips as the flash tool read them back:");
    for (unsigned i = 0; i < record.findings.chipOutcomes.size(); ++i)
      out.push_back("  position " + std::to_string(i + 1) + "  " +
                    ChipOutcomeText(record.findings.chipOutcomes[i]) + "  JEDEC " +
                    JedecText(record.findings.chipJedec[i]));
  } else if (record.findings.chipSumsReported) {
    out.push_back("Chip sums against the image sum " + Hex16(record.findings.imageSum) + ":");
    for (unsigned i = 0; i < record.findings.chipSums.size(); ++i) {
      const bool matched = (record.findings.matchedChips >> i) & 1u;
      out.push_back("  position " + std::to_string(i + 1) + "  " +
                    Hex16(record.findings.chipSums[i]) + (matched ? "  matches" : ""));
    }
  } else {
    out.emplace_back("Chips: none reported");
  }

  out.emplace_back("Phase times:");
  for (const auto& [phase, seconds] : record.phaseSeconds)
    out.push_back(std::string("  ") + PhaseTitle(phase) + "  " + SecondsText(seconds, false));
  out.push_back("  in all  " + SecondsText(record.seconds, record.simulated));
  return out;
}

}  // namespace q9
