#pragma once
// One Q9 flash transfer over the fast link: the range, its erase, the blocks (erased ones as
// skips) with up to a buffer's worth in flight and damaged ones sent again, and the flash
// tool's report of every chip position.
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "flashlink/fast_link.h"
#include "serial/download_checks.h"

namespace q9 {

struct FastTransferSteps {
  std::function<void()> erased;               // the range is erased: blocks go now
  std::function<void(int percent)> progress;  // blocks taken so far
  std::function<void()> allSent;              // the last block is in: the check runs
};

struct FastReportEntry {
  ChipOutcome outcome = ChipOutcome::NoChip;
  std::array<uint8_t, 3> jedec{};
  uint32_t firstDifference = 0xFFFFFFFF;  // block address, when the outcome is Differs
};

struct FastTransferResult {
  enum class End : uint8_t { Reported, Silent, Damaged, Stopped } end = End::Silent;
  std::array<FastReportEntry, 9> positions{};
  uint32_t written = 0, skipped = 0, damagedAtTool = 0, resent = 0;
};

// Writes `image` (a whole number of blocks) from chip address 0. A stop request ends it
// between frames: nothing more is sent.
FastTransferResult FastTransfer(FastLinkSession& link, Clock& clock, std::span<const uint8_t> image,
                                const FastTransferSteps& steps);

// A report entry's outcome from the wire's state byte.
ChipOutcome OutcomeOf(uint8_t state);

}  // namespace q9
