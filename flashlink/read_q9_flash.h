#pragma once
// Reading the Q9 flash back to files through the running flash tool over the fast link:
// `q9flash read-q9`, and the copy a Download with a backup folder keeps of the range it is
// about to erase.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "flashlink/fast_read.h"
#include "serial/phase_context.h"

namespace q9 {

inline constexpr const char* kReadText = "Read Q9 flash...";
inline constexpr const char* kCannotReadMessage =
    "This flash tool cannot read the Q9 flash back!\n\nIt does not offer the fast link's read.";
inline constexpr const char* kNoChipToReadMessage =
    "No chip of the Q9 flash answered!\n\nThere is nothing to read.";
inline constexpr const char* kReadSilentMessage = "The flash tool stopped answering!";
inline constexpr const char* kReadDamagedMessage =
    "The line to the flash tool damaged the same block again and again!";
inline constexpr const char* kReadAnswersDamagedMessage =
    "The flash tool answered, but the line damaged its answer every time!";
inline constexpr const char* kReadRefusedMessage = "The flash tool refused to read a block!";

// What a read brought: the chips found and the read itself.
struct Q9ReadBack {
  FoundChips chips;
  FastReadResult result;
};

// Over a session whose rate is settled: the chips found, then `length` bytes (0: the largest
// chip's capacity) read with `statusText` and the gauge. Nothing when it failed: the message
// (kCannotRead..., kNoChip..., or a kRead... message followed by `failureTail`) is shown,
// unless a stop was asked for. The read's progress is reported as `step`.
std::optional<Q9ReadBack> ReadOverFastLink(PhaseContext& ctx, FastLinkSession& session, uint32_t length,
                                           int statusLine, const std::string& statusText,
                                           const std::string& failureTail, ProgressStep step);

// The whole read of `q9flash read-q9` against the flash tool just started: the port opened
// at 460800 8N1 with the MCU kept running, the fast link's query and rate, the read, the
// goodbye, and the port closed on every path. A stop ends it within a wait, with no message.
std::optional<Q9ReadBack> ReadQ9Flash(PhaseContext& ctx, uint32_t length, int statusLine);

// The file beside `path` for one position (0..8) that read otherwise: "q9.rom" gives
// "q9.chip3.rom" for position 3 (index 2).
std::string PositionFilePath(const std::string& path, unsigned position);

// A name in `dir` for the backup of the chips of `unit` (the MCU's unique ID, or the port's
// name where the MCU keeps it back) that names no file yet, nor do its positions' names
// beside it: "q9-backup-513900012347....rom", "q9-backup-ttyUSB0.rom", then
// "q9-backup-ttyUSB0-2.rom", and so on to -9999; empty when every one is taken.
inline constexpr unsigned kBackupNames = 9999;
inline constexpr const char* kNoFreeBackupName =
    "every backup name is taken (q9-backup-UNIT.rom and -2 to -9999): move old backups away";
std::string BackupFilePath(const std::string& dir, const std::string& unit);

struct ReadBackFiles {
  std::vector<std::string> written;  // the files, `path` first
  std::string failure;               // empty when every file was written whole
};

// Writes the read as a backup in `dir` under a name that no file has yet (BackupFilePath); the
// name is chosen and written under one lock, so that machines backed up at the same time
// never share one, and each file takes its name only where none is (an earlier backup, or
// one another updater made meanwhile, is never replaced).
ReadBackFiles WriteBackup(const Q9ReadBack& read, const std::string& dir, const std::string& unit);

// Writes the read's image as `path` and each differing position's own contents beside it,
// every one whole or not at all.
ReadBackFiles WriteReadBack(const Q9ReadBack& read, const std::string& path);

}  // namespace q9
