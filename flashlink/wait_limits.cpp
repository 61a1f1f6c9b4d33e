#include "flashlink/wait_limits.h"

#include <algorithm>
#include <limits>

#include "wire/busy_limits.h"

namespace q9 {
namespace {

// The flash tool works on all its chips at once, so its time does not grow with their
// number; each of its busy waits ends at the operation's datasheet maximum plus a quarter
// (wire/busy_limits.h), stretched by the status readings between the pauses.
constexpr uint64_t kStatusReadingUs = 20;

constexpr uint64_t WaitMs(const busy::BusyLimit& limit) {
  const uint64_t readings = limit.limitUs / limit.stepUs;
  return (readings * (limit.stepUs + kStatusReadingUs) + 999) / 1000;
}

// A 1024-byte block on the line at 460800 baud takes about 22 ms.
constexpr uint64_t kBlockOnLineMs = 25;
// Shifting one block into every chip and reading it back, measured at about 14 ms on a
// nine-chip board at 72 MHz; with room for a core that runs from its 8 MHz internal
// oscillator (about 143 ms there).
constexpr uint64_t kBlockWorkMs = 160;
// Reading back one KiB from every chip after the transfer (only for a chip whose wait ran
// out, or one smaller than the range): about 6.4 ms at 72 MHz, nine times that on the 8 MHz
// internal oscillator of a board without its crystal.
constexpr uint64_t kReadBackPerKiBMs = 60;
constexpr uint64_t kPagesPerBlock = 1024 / busy::kPageSize;
// The longest run of skipped blocks the flash tool checks at once on the fast link.
constexpr uint64_t kLongestBlankRunKiB = 64;
// For the USB adapter's latency and the host's own scheduling.
constexpr uint64_t kMarginMs = 2000;

uint32_t Clamp(uint64_t ms) {
  return static_cast<uint32_t>(std::min<uint64_t>(ms, std::numeric_limits<uint32_t>::max() / 2));
}

}  // namespace

FlashToolWaitLimits WaitLimitsFor(uint32_t transferLength) {
  const uint64_t kib = (uint64_t{transferLength} + 1023) / 1024;
  // The host sends StartAddress 0: whole 64 KiB blocks, then 4 KiB sectors for the rest.
  const uint64_t blocks = transferLength / busy::kBlockEraseSize;
  const uint64_t sectors =
      (transferLength % busy::kBlockEraseSize + busy::kSectorSize - 1) / busy::kSectorSize;
  const uint64_t programBlockMs = kBlockWorkMs + kPagesPerBlock * WaitMs(busy::kPageProgram);

  FlashToolWaitLimits limits;
  limits.eraseDoneMs = Clamp(kBlockOnLineMs + 2 * WaitMs(busy::kStatusWrite) +
                             blocks * WaitMs(busy::kBlockErase) +
                             sectors * WaitMs(busy::kSectorErase) + kMarginMs);
  // A block is answered once it is in and the one before it is programmed and read back.
  limits.blockDoneMs = Clamp(kBlockOnLineMs + programBlockMs + kMarginMs);
  // The last block, then a chip that must be read back whole after a last wait for it.
  limits.verifyReportMs = Clamp(programBlockMs + WaitMs(busy::kBlockErase) +
                                kib * kReadBackPerKiBMs + kMarginMs);
  limits.frameStallMs = Clamp(kBlockOnLineMs + programBlockMs +
                              kLongestBlankRunKiB * kReadBackPerKiBMs + kMarginMs);
  return limits;
}

}  // namespace q9
