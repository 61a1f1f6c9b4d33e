#include "flashlink/wait_limits.h"

#include <algorithm>
#include <limits>

namespace q9 {
namespace {

constexpr uint64_t kChips = 9;  // the larger of the two chip sets

// The chip driver's worst case per chip: clearing the protection waits 10 + 15 ms; a sector
// erase waits up to 300 ms and the ready check after it up to 300 ms more; a 1024-byte block
// is 16 page programs of up to 7 ms each.
constexpr uint64_t kUnprotectMs = 25;
constexpr uint64_t kErasePerSectorMs = 300 + 300;
constexpr uint64_t kProgramWaitsPerBlockMs = 16 * 7;
// Shifting one KiB through a bit-banged bus, with room for a core that runs from its 8 MHz
// internal oscillator (about 20 ms at that speed).
constexpr uint64_t kShiftPerKiBMs = 64;
// One 1024-byte block on the line at 460800 baud takes about 22 ms.
constexpr uint64_t kBlockOnLineMs = 25;
// For the USB adapter's latency and the host's own scheduling.
constexpr uint64_t kMarginMs = 2000;

uint32_t Clamp(uint64_t ms) {
  return static_cast<uint32_t>(std::min<uint64_t>(ms, std::numeric_limits<uint32_t>::max() / 2));
}

}  // namespace

FlashToolWaitLimits WaitLimitsFor(uint32_t transferLength) {
  const uint64_t kib = (uint64_t{transferLength} + 1023) / 1024;
  const uint64_t sectors = (uint64_t{transferLength} + 4095) / 4096;
  FlashToolWaitLimits limits;
  limits.eraseDoneMs = Clamp(kChips * (kUnprotectMs + sectors * kErasePerSectorMs) + kMarginMs);
  limits.blockDoneMs =
      Clamp(kBlockOnLineMs + kChips * (kProgramWaitsPerBlockMs + kShiftPerKiBMs) + kMarginMs);
  limits.verifyReportMs = Clamp(kChips * kib * kShiftPerKiBMs + kMarginMs);
  return limits;
}

}  // namespace q9
