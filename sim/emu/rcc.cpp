#include "sim/emu/rcc.h"

namespace q9::sim {
namespace {
constexpr uint32_t kHsiOn = 1u << 0, kHsiRdy = 1u << 1, kHseOn = 1u << 16, kHseRdy = 1u << 17,
                   kPllOn = 1u << 24, kPllRdy = 1u << 25;
}

void Rcc::Reset() {
  cr_ = 0x00000083;  // HSI on, trim at its middle
  cfgr_ = cir_ = 0;
  ahbenr_ = 0x14;
  apb2enr_ = apb1enr_ = 0;
  sws_ = 0;
  acr_ = 0x10;  // prefetch buffer on after reset
}

bool Rcc::PllReady() const {
  if (!(cr_ & kPllOn)) return false;
  const bool fromHse = (cfgr_ >> 16) & 1;
  return fromHse ? HseReady() : true;
}

uint32_t Rcc::PllHz() const {
  const bool fromHse = (cfgr_ >> 16) & 1;
  const bool hseHalf = (cfgr_ >> 17) & 1;
  const uint32_t in = fromHse ? (hseHalf ? kHseHz / 2 : kHseHz) : kHsiHz / 2;
  uint32_t mul = ((cfgr_ >> 18) & 0xF) + 2;
  if (mul > 16) mul = 16;
  return in * mul;
}

uint32_t Rcc::Read(uint32_t offset) const {
  switch (offset) {
    case kCr: {
      uint32_t v = cr_ & ~(kHsiRdy | kHseRdy | kPllRdy);
      if (cr_ & kHsiOn) v |= kHsiRdy;
      if (HseReady()) v |= kHseRdy;
      if (PllReady()) v |= kPllRdy;
      return v;
    }
    case kCfgr:
      return (cfgr_ & ~0xCu) | (sws_ << 2);
    case kCir:
      return cir_;
    case kAhbEnr:
      return ahbenr_;
    case kApb2Enr:
      return apb2enr_;
    case kApb1Enr:
      return apb1enr_;
    default:
      return 0;
  }
}

void Rcc::Write(uint32_t offset, uint32_t value, uint32_t mask) {
  auto merge = [&](uint32_t& reg) { reg = (reg & ~mask) | (value & mask); };
  switch (offset) {
    case kCr:
      merge(cr_);
      break;
    case kCfgr:
      merge(cfgr_);
      break;
    case kCir:
      cir_ = value & mask & 0x00001F00;  // enables only; flags clear on write
      break;
    case kAhbEnr:
      merge(ahbenr_);
      break;
    case kApb2Enr:
      merge(apb2enr_);
      break;
    case kApb1Enr:
      merge(apb1enr_);
      break;
    default:
      break;
  }
  UpdateSwitch();
}

void Rcc::UpdateSwitch() {
  // The switch to a new system clock happens once that clock is ready; a clock that is
  // turned off under the system falls back to HSI (as the security system would).
  const uint32_t sw = cfgr_ & 3;
  if (sw == 0 && (cr_ & kHsiOn)) sws_ = 0;
  if (sw == 1 && HseReady()) sws_ = 1;
  if (sw == 2 && PllReady()) sws_ = 2;
  if ((sws_ == 1 && !HseReady()) || (sws_ == 2 && !PllReady())) sws_ = 0;
}

uint32_t Rcc::Sysclk() const {
  switch (sws_) {
    case 1:
      return kHseHz;
    case 2:
      return PllHz();
    default:
      return kHsiHz;
  }
}

uint32_t Rcc::Hclk() const {
  const uint32_t hpre = (cfgr_ >> 4) & 0xF;
  static constexpr uint32_t kShift[8] = {1, 2, 3, 4, 6, 7, 8, 9};
  return (hpre & 8) ? Sysclk() >> kShift[hpre & 7] : Sysclk();
}

uint32_t Rcc::Pclk2() const {
  const uint32_t ppre2 = (cfgr_ >> 11) & 7;
  return (ppre2 & 4) ? Hclk() >> ((ppre2 & 3) + 1) : Hclk();
}

std::optional<std::string> Rcc::FlashLatencyProblem() const {
  const uint32_t latency = acr_ & 7;
  const uint32_t needed = Sysclk() > 48'000'000 ? 2 : Sysclk() > 24'000'000 ? 1 : 0;
  if (latency >= needed) return std::nullopt;
  return "system clock of " + std::to_string(Sysclk() / 1'000'000) + " MHz with " +
         std::to_string(latency) + " flash wait states";
}

}  // namespace q9::sim
