#include "sim/emu/memory_timing.h"

namespace q9::sim {

MemoryTiming MemoryTiming::Of(const Rcc& rcc) {
  MemoryTiming t;
  const uint32_t latency = rcc.FlashLatency();
  t.flashRefill = latency;
  t.flashPer8Bytes = rcc.PrefetchOn() ? 0 : latency;
  const uint32_t apbRatio = rcc.Pclk2() ? rcc.Hclk() / rcc.Pclk2() : 1;
  t.apbRead = 2 * apbRatio + 1;
  t.apbWrite = apbRatio;
  return t;
}

}  // namespace q9::sim
