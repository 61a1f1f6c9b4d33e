#pragma once
// What a Download (or a read) is doing, as the core reports it beside the status lines: the
// step, and for a step that moves bytes how many of how many. Front ends show progress from
// these and never from the status texts, which are the form's words and may change.
#include <cstdint>
#include <string_view>

namespace q9 {

enum class ProgressStep : uint8_t {
  WakingBootloader,   // the reset into the ROM bootloader, its sync and identification
  UnprotectingMcu,    // a read-out unprotect and the mass erase that comes with it
  WritingFlashTool,   // the flash tool through the bootloader, into flash or RAM
  StartingFlashTool,  // Go, and the pause until the tool runs
  ConnectingToTool,   // the first words with the flash tool
  BackingUpQ9,        // the chips read into a backup before anything is erased
  ErasingQ9,
  WritingQ9,
  CheckingQ9,         // the tool's report on every chip
  WritingMcu,
  VerifyingMcu,
  StartingMcu,
  ReadingQ9,          // read-q9: the chips read back
};

struct ProgressEvent {
  ProgressStep step = ProgressStep::WakingBootloader;
  uint64_t done = 0;   // bytes; both 0 for a step that moves none or has not begun moving
  uint64_t total = 0;
};

// "Erasing the Q9 flash": what the step is doing, for a line of its own.
inline std::string_view StepInWords(ProgressStep step) {
  switch (step) {
    case ProgressStep::WakingBootloader: return "Waking the MCU's bootloader";
    case ProgressStep::UnprotectingMcu: return "Unprotecting the MCU flash";
    case ProgressStep::WritingFlashTool: return "Writing the flash tool";
    case ProgressStep::StartingFlashTool: return "Starting the flash tool";
    case ProgressStep::ConnectingToTool: return "Connecting to the flash tool";
    case ProgressStep::BackingUpQ9: return "Backing up the Q9 flash";
    case ProgressStep::ErasingQ9: return "Erasing the Q9 flash";
    case ProgressStep::WritingQ9: return "Writing the Q9 flash";
    case ProgressStep::CheckingQ9: return "Checking the Q9 flash";
    case ProgressStep::WritingMcu: return "Writing the MCU program";
    case ProgressStep::VerifyingMcu: return "Verifying the MCU program";
    case ProgressStep::StartingMcu: return "Starting the MCU program";
    case ProgressStep::ReadingQ9: return "Reading the Q9 flash";
  }
  return "Working";
}

// "q9 erase": the step's short name, for a progress line on a terminal.
inline std::string_view StepShortName(ProgressStep step) {
  switch (step) {
    case ProgressStep::WakingBootloader: return "bootloader";
    case ProgressStep::UnprotectingMcu: return "mcu unprotect";
    case ProgressStep::WritingFlashTool: return "flash tool";
    case ProgressStep::StartingFlashTool: return "tool start";
    case ProgressStep::ConnectingToTool: return "tool connect";
    case ProgressStep::BackingUpQ9: return "q9 backup";
    case ProgressStep::ErasingQ9: return "q9 erase";
    case ProgressStep::WritingQ9: return "q9 blocks";
    case ProgressStep::CheckingQ9: return "q9 verify";
    case ProgressStep::WritingMcu: return "mcu write";
    case ProgressStep::VerifyingMcu: return "mcu verify";
    case ProgressStep::StartingMcu: return "mcu start";
    case ProgressStep::ReadingQ9: return "q9 read";
  }
  return "working";
}

}  // namespace q9
