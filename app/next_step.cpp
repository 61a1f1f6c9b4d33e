#include "app/next_step.h"

#include <string_view>

#include "app/download_command.h"
#include "flashlink/download_q9_flash.h"
#include "images/messages.h"

namespace q9 {
namespace {

bool StartsWith(std::string_view text, std::string_view start) { return text.substr(0, start.size()) == start; }
bool Holds(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

std::string NextStepAfter(const std::string& namedFailure, const DownloadJournal& journal) {
  if (!namedFailure.empty())
    return "Check the seating and solder of the chips named, or run Check machine";
  // The last message box, and the hint that came with it (a port that did not open).
  const JournalEntry* message = nullptr;
  const JournalEntry* hint = nullptr;
  for (const JournalEntry& e : journal.Entries()) {
    if (e.kind == JournalEntry::Kind::Message) {
      message = &e;
      hint = nullptr;
    } else if (e.kind == JournalEntry::Kind::Hint) {
      hint = &e;
    }
  }
  if (hint) return hint->text;
  if (!message) return {};
  const std::string_view m = message->text;
  if (StartsWith(m, "Please Check Machine Power On"))
    return "Check the power, the cable and the boot wiring: run Check machine";
  if (StartsWith(m, "GD32 or STM32 no found"))
    return "Check the boot wiring (BOOT0 and reset), then run Check machine";
  if (m == kFlashToolSilentMessage)
    return "Unplug nothing and Download again; if it happens again, lower the rate (q9flash --baud 921600)";
  if (StartsWith(m, messages::kChecksumError) || Holds(m, "no end-of-file record") || StartsWith(m, messages::kErrorStbFile))
    return "The file is damaged: get it again";
  if (Holds(m, "does not start with a program") || m == kMcuLoadFailedMessage || m == kNoMcuImageMessage ||
      Holds(m, "This is an ELF file"))
    return "Choose the MCU firmware file";
  if (StartsWith(m, "Write failed at") || StartsWith(m, "Verify failed at") || StartsWith(m, "Erase failed"))
    return "Download again; if it fails at the same place, run Check machine";
  return {};
}

}  // namespace q9
