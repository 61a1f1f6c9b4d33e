// The timeout model of SetTimeouts, as both system ports (tty, Windows) wait by it: times in
// microseconds of the steady clock, so that no wait ends before its time by the rounding of
// a millisecond clock.
#ifndef Q9_SERIAL_PORT_DEADLINES_H
#define Q9_SERIAL_PORT_DEADLINES_H

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "serial/serial_port.h"

namespace q9::port_deadlines {

// A wait the caller left unbounded (all-zero timeouts) still ends after this long.
inline constexpr int64_t kLongestWaitMs = 60'000;

inline int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

constexpr int64_t Us(int64_t ms) { return ms * 1000; }

// When a transfer of n bytes that began at `start` is over: multiplier × n + constant, or
// kLongestWaitMs when both are 0.
constexpr int64_t TotalDeadline(int64_t start, uint32_t multiplier, uint32_t constant, size_t n) {
  const bool set = multiplier != 0 || constant != 0;
  return start + Us(set ? static_cast<int64_t>(multiplier) * static_cast<int64_t>(n) + constant
                        : kLongestWaitMs);
}

// When a Read must end now: at its total, and once it has bytes, an interval after the last.
constexpr int64_t ReadDeadline(int64_t total, const Timeouts& t, size_t got, int64_t lastByte) {
  return got > 0 && t.readInterval != 0 ? std::min(total, lastByte + Us(t.readInterval)) : total;
}

}  // namespace q9::port_deadlines

#endif
