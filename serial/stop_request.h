#pragma once
// A request to stop a running Download: the window's Stop button and the command line's
// signals set it, the phases and the ports' waits look at it. Setting it is one lock-free
// atomic operation, so it may be done from any thread and from a signal handler. The phases
// stop at their next safe point (between bootloader frames, between Q9 blocks), and a wait
// for the machine's answer ends within kStopCheckMs of the request. The reset pulses on
// DTR and RTS (at most half a second) run whole, unless the request comes a second time.
#include <atomic>
#include <cstdint>

#include "serial/serial_port.h"

namespace q9 {

// The status text of a phase, and the verdict, of a Download that was stopped.
inline constexpr const char* kStoppedText = "Stopped";
// How long a wait may go on after a stop is requested: waits look at the request this often.
inline constexpr uint32_t kStopCheckMs = 50;

class StopRequest {
 public:
  // Async-signal-safe.
  void Request() noexcept { count_.fetch_add(1, std::memory_order_relaxed); }
  bool Requested() const noexcept { return count_.load(std::memory_order_relaxed) != 0; }
  // How often it was requested.
  unsigned Count() const noexcept { return count_.load(std::memory_order_relaxed); }
  // Requested a second time: even the reset pulses are cut short.
  bool Urgent() const noexcept { return Count() >= 2; }
  // Before the next Download.
  void Reset() noexcept { count_.store(0, std::memory_order_relaxed); }

 private:
  static_assert(std::atomic<unsigned>::is_always_lock_free);
  std::atomic<unsigned> count_{0};
};

inline bool StopRequested(const StopRequest* stop) { return stop && stop->Requested(); }

// Sleeps `ms` on `clock`, in steps of kStopCheckMs once a stop can come, and ends early when
// it is requested (or, with `urgentOnly`, requested a second time).
inline void SleepUnlessStopped(Clock& clock, const StopRequest* stop, uint32_t ms,
                               bool urgentOnly = false) {
  if (!stop) {
    clock.SleepMs(ms);
    return;
  }
  auto ends = [&] { return urgentOnly ? stop->Urgent() : stop->Requested(); };
  while (ms > 0 && !ends()) {
    const uint32_t step = ms < kStopCheckMs ? ms : kStopCheckMs;
    clock.SleepMs(step);
    ms -= step;
  }
}

}  // namespace q9
