#include "flashtool/clock.h"

#include "flashtool/registers.h"

// The vector table's address, from the linker script.
extern "C" uint32_t _svectors[];

namespace ft {
namespace {

constexpr uint32_t kOscillatorHz = 8000000;  // HSI and the board's crystal alike
constexpr uint32_t kHseStartReads = 0xFFFF;

void ResetClockConfiguration() {
  rcc::CR() |= rcc::kCrHsiOn;
  rcc::CFGR() &= rcc::kCfgrKeepPllFields;
  rcc::CR() &= ~(rcc::kCrHseOn | rcc::kCrCssOn | rcc::kCrPllOn);
  rcc::CR() &= ~rcc::kCrHseBypass;
  rcc::CFGR() &= ~rcc::kCfgrPllFields;
  rcc::CIR() = rcc::kCirClearAll;
}

bool StartCrystal() {
  rcc::CR() |= rcc::kCrHseOn;
  for (uint32_t reads = 0; reads < kHseStartReads; ++reads) {
    if (rcc::CR() & rcc::kCrHseReady) return true;
  }
  return false;
}

void SwitchToPll() {
  flash::ACR() |= flash::kPrefetchEnable;
  flash::ACR() = (flash::ACR() & ~flash::kLatencyMask) | flash::kLatency2;
  // AHB /1 and APB2 /1 are the reset values; APB1 must stay within 36 MHz.
  rcc::CFGR() |= rcc::kCfgrPpre1Div2 | rcc::kCfgrPllSrcHse | rcc::kCfgrPllMul9;
  rcc::CR() |= rcc::kCrPllOn;
  while (!(rcc::CR() & rcc::kCrPllReady)) {
  }
  rcc::CFGR() = (rcc::CFGR() & ~rcc::kCfgrSwMask) | rcc::kCfgrSwPll;
  while ((rcc::CFGR() & rcc::kCfgrSwsMask) != rcc::kCfgrSwsPll) {
  }
}

}  // namespace

void SetSystemClock() {
  ResetClockConfiguration();
  if (StartCrystal()) SwitchToPll();
  scb::VTOR() = reinterpret_cast<uintptr_t>(_svectors);  // in flash or in RAM, as linked
}

uint32_t CoreClockHz() {
  const uint32_t cfgr = rcc::CFGR();
  uint32_t hz = kOscillatorHz;
  if ((cfgr & rcc::kCfgrSwsMask) == rcc::kCfgrSwsPll) {
    uint32_t input = kOscillatorHz / 2;  // HSI always enters the PLL halved
    if (cfgr & rcc::kCfgrPllSrcHse) input = (cfgr & rcc::kCfgrPllXtpre) ? kOscillatorHz / 2 : kOscillatorHz;
    uint32_t mul = ((cfgr >> rcc::kCfgrPllMulShift) & 0xF) + 2;
    if (mul > 16) mul = 16;
    hz = input * mul;
  }
  // AHB prescaler: 0xxx is /1, 1000.. 1111 are /2, /4, /8, /16, /64, /128, /256, /512.
  const uint32_t hpre = (cfgr >> rcc::kCfgrHpreShift) & 0xF;
  if (hpre & 8) hz >>= (hpre & 7) + ((hpre & 7) >= 4 ? 2 : 1);
  return hz;
}

uint32_t Apb2ClockHz() {
  // APB2 prescaler: 0xx is /1, 100 .. 111 are /2, /4, /8, /16.
  const uint32_t ppre2 = (rcc::CFGR() >> rcc::kCfgrPpre2Shift) & 7;
  const uint32_t hz = CoreClockHz();
  return (ppre2 & 4) ? hz >> ((ppre2 & 3) + 1) : hz;
}

}  // namespace ft
