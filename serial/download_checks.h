#pragma once
// What a front end may ask of a Download beyond what the window does, and what the phases
// found out on the machine for a record of it. The window leaves the checks off and keeps
// no record.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace q9 {

// The MCU's 96-bit unique ID, its 12 bytes in address order: what tells one unit from another.
using McuUniqueId = std::array<uint8_t, 12>;

// How the updater talks to its flash tool: the fast link (a faster line, checked blocks, an
// exact verification), falling back to the original protocol when the flash tool does not
// answer its query; or the original protocol alone.
enum class FlashToolProtocol : uint8_t { Fast, Original };

struct DownloadChecks {
  // Read the machine's MCU program back after it is written, and compare it.
  bool verifyMcuImage = false;
  FlashToolProtocol protocol = FlashToolProtocol::Fast;
  // The fastest rate the fast link may propose (bit/s); 0 leaves it to the flash tool and the
  // adapter.
  uint32_t maxBaud = 0;
  // The chip positions (bit n-1 for position n, 1..9) that must hold the Q9 flash image, no
  // more and no fewer; 0 leaves the judgement to the rules for whole boards.
  uint16_t expectedChips = 0;
  // Write an MCU image that does not start as a program for this MCU (its vectors placed
  // elsewhere); otherwise such an image is refused before any port is opened.
  bool anyMcuImage = false;
  // The flash tool linked to run from RAM, when the front end carries it: with the fast
  // protocol the Download loads it into RAM and lets it write the MCU's image too; without it
  // (or when the bootloader or the tool refuses) the Download goes the original way.
  std::span<const uint8_t> ramFlashTool{};
  // A folder to save the Q9 flash's contents in, over the range about to be erased, before
  // the erase; empty: no copy is made. A copy that cannot be made stops the Download before
  // anything is erased.
  std::string backupDir{};
  // Read-protect the MCU's flash once its program is written and read back (Readout
  // Protect); a protection that is not confirmed makes the Download ERROR!.
  bool protectMcu = false;
};

// The outcome of reading the MCU program back.
enum class McuReadBack : uint8_t {
  NotRead,    // not asked for, or the phase stopped before it
  Same,       // every byte as written
  Differs,    // a byte differs or did not come (the address is in the message)
  Protected,  // the bootloader refuses to read: the flash is read-protected
};

// What became of one chip position on the fast link (the flash tool's report).
enum class ChipOutcome : uint8_t {
  NoChip,      // nothing answered its JEDEC ID
  Foreign,     // another maker's chip, left alone
  Verified,    // holds the image, byte for byte
  Differs,     // holds other bytes
  TooSmall,    // the image does not fit it
  TimedOut,    // stayed busy past the datasheet maximum
  NotWritten,  // the range lay outside what the chips can address
};

struct DownloadFindings {
  // Which unit this is, as its bootloader first told it: the MCU's unique ID and flash size
  // (none where read protection or silence kept them back).
  std::optional<McuUniqueId> mcuUniqueId;
  std::optional<uint32_t> mcuFlashKiB;
  // Which protocol carried the Q9 flash ("fast" or "original"; empty when none did) and the
  // rate of its line.
  std::string flashToolProtocol;
  uint32_t flashToolBaud = 0;
  // The fast link's report: per position what became of it and its JEDEC answer.
  bool chipOutcomesReported = false;
  std::array<ChipOutcome, 9> chipOutcomes{};
  std::array<std::array<uint8_t, 3>, 9> chipJedec{};
  // The flash tool's report: the nine read-back sums, the image's own sum and the
  // positions (bit n-1 for position n) whose sum matched it.
  bool chipSumsReported = false;
  std::array<uint16_t, 9> chipSums{};
  uint16_t imageSum = 0;
  uint16_t matchedChips = 0;
  McuReadBack mcuReadBack = McuReadBack::NotRead;
  // A phase refused to go on before writing (a backup that could not be made or saved): the
  // Download writes nothing more, to the chips or to the MCU.
  bool refusedBeforeWriting = false;
  // Readout Protect was confirmed at the Download's end (checks.protectMcu).
  bool mcuProtected = false;
  // The backup's files, its image first, then those of the positions that read otherwise.
  std::vector<std::string> backupFiles{};
};

}  // namespace q9
