// The core's cycle counter (DWT CYCCNT) as the flash tool's clock: the bounds of the fast
// link hold in real time whatever work runs between two looks at them.
#ifndef Q9_FLASHTOOL_CYCLE_CLOCK_H
#define Q9_FLASHTOOL_CYCLE_CLOCK_H

#include <stdint.h>

#include "flashtool/registers.h"

namespace ft {

// Starts the counter and notes the core clock it counts.
void CycleClockBegin();
inline uint32_t Cycles() { return dwt::CYCCNT(); }
uint32_t CyclesPerMs();

// A bound of some milliseconds from the moment it is (re)started; good for up to about a
// minute at 72 MHz before the counter wraps.
class Deadline {
 public:
  explicit Deadline(uint32_t ms) : span_(ms * CyclesPerMs()) { Restart(); }
  void Restart() { start_ = Cycles(); }
  bool Passed() const { return Cycles() - start_ >= span_; }

 private:
  uint32_t start_ = 0;
  uint32_t span_;
};

}  // namespace ft

#endif
