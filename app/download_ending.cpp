#include "app/download_ending.h"

#include <bit>

#include "app/next_step.h"
#include "flashlink/verify_judgement.h"

namespace q9 {
namespace {

constexpr std::string_view kErrorWord = "ERROR!";

std::string ChipName(uint8_t chipKind) {
  return chipKind == 1 ? "STM32" : chipKind == 2 ? "GD32" : "the MCU";
}

// The last message box of the Download on one line, with its detail; empty when none came.
std::string LastMessage(const DownloadJournal& journal) {
  const auto& entries = journal.Entries();
  for (auto e = entries.rbegin(); e != entries.rend(); ++e)
    if (e->kind == JournalEntry::Kind::Message) return MessageLine(e->text, e->detail);
  return {};
}

// The failure the Q9 flash's verdict named, from the last status line that holds one.
std::string LastNamedFailure(const DownloadJournal& journal) {
  const auto& entries = journal.Entries();
  for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
    if (e->kind != JournalEntry::Kind::StatusLine || e->line == 3) continue;
    std::string failure = FailureAfterError(e->text);
    if (!failure.empty()) return failure;
  }
  return {};
}

// "Erasing the Q9 flash" as it goes after another word.
std::string LowerFirst(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

}  // namespace

std::string DoingInWords(std::optional<ProgressStep> step) {
  return step ? std::string(StepInWords(*step)) : "Starting";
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

std::string FailureAfterError(std::string_view text) {
  const size_t at = text.rfind(kErrorWord);
  if (at == std::string_view::npos) return {};
  std::string_view rest = text.substr(at + kErrorWord.size());
  const size_t first = rest.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return std::string(rest.substr(first));
}

DownloadEnding EndingOf(Verdict verdict, std::string_view phase, const DownloadJournal& journal,
                        const DownloadFindings& findings, uint8_t chipKind) {
  DownloadEnding ending;
  switch (verdict) {
    case Verdict::Ok: {
      ending.kind = DownloadEnding::Kind::Ok;
      ending.reason = ChipName(chipKind) + " written";
      if (findings.chipSumsReported || findings.chipOutcomesReported) {
        const int chips = std::popcount(findings.matchedChips);
        ending.reason = "Q9 flash on " + std::to_string(chips) +
                        (chips == 1 ? " chip, " : " chips, ") + ending.reason;
      }
      if (ending.reason[0] == 't') ending.reason[0] = 'T';
      return ending;
    }
    case Verdict::Error: {
      ending.kind = DownloadEnding::Kind::Error;
      ending.reason = LastNamedFailure(journal);
      ending.next = NextStepAfter(ending.reason, journal);
      if (ending.reason.empty()) ending.reason = LastMessage(journal);
      if (ending.reason.empty()) ending.reason = "The Q9 flash is not confirmed";
      return ending;
    }
    case Verdict::Stopped: {
      const std::string where = "topped while " + LowerFirst(DoingInWords(journal.LastStep()));
      const std::string failure = LastNamedFailure(journal);
      ending.kind = failure.empty() ? DownloadEnding::Kind::Stopped : DownloadEnding::Kind::Error;
      ending.reason = failure.empty() ? "S" + where : failure + ", then s" + where;
      if (!failure.empty()) ending.next = NextStepAfter(failure, journal);
      return ending;
    }
    case Verdict::None: break;
  }
  // No verdict: refused before the first phase, or stopped by the message that came last.
  ending.kind = phase.empty() ? DownloadEnding::Kind::NotStarted : DownloadEnding::Kind::Error;
  ending.reason = LastMessage(journal);
  ending.next = NextStepAfter({}, journal);
  if (ending.reason.empty())
    ending.reason = phase.empty() ? "Nothing was written" : "The Download stopped";
  return ending;
}

}  // namespace q9
