#include "sim/emu/dma.h"

namespace q9::sim {
namespace {

constexpr uint32_t kChannelBase = 0x08, kChannelStride = 20;
constexpr uint32_t kCcr = 0, kCndtr = 4, kCpar = 8, kCmar = 12;

}  // namespace

void Dma::Reset() {
  channels_ = {};
  isr_ = 0;
}

uint32_t Dma::Read(uint32_t offset) const {
  if (offset == kIsr) return isr_;
  if (offset < kChannelBase || offset >= kChannelBase + kChannels * kChannelStride) return 0;
  const Channel& c = channels_[(offset - kChannelBase) / kChannelStride];
  switch ((offset - kChannelBase) % kChannelStride) {
    case kCcr: return c.ccr;
    case kCndtr: return c.cndtr;
    case kCpar: return c.cpar;
    case kCmar: return c.cmar;
    default: return 0;
  }
}

void Dma::Write(uint32_t offset, uint32_t value, uint32_t mask) {
  if (offset == kIfcr) {
    // Clearing a channel's global flag clears all of its flags.
    uint32_t clear = value & mask;
    for (unsigned n = 1; n <= kChannels; ++n)
      if (clear & Flags(n, kGif)) clear |= Flags(n, 0xF);
    isr_ &= ~clear;
    return;
  }
  if (offset < kChannelBase || offset >= kChannelBase + kChannels * kChannelStride) return;
  Channel& c = channels_[(offset - kChannelBase) / kChannelStride];
  auto merged = [&](uint32_t reg) { return (reg & ~mask) | (value & mask); };
  const bool enabled = c.ccr & kEn;
  switch ((offset - kChannelBase) % kChannelStride) {
    case kCcr: {
      c.ccr = merged(c.ccr) & 0x7FFF;
      if (!enabled && (c.ccr & kEn)) c.done = 0;
      break;
    }
    // Count and addresses are written while the channel is off; the hardware ignores them
    // otherwise.
    case kCndtr:
      if (!enabled) c.cndtr = c.programmed = merged(c.cndtr) & 0xFFFF;
      break;
    case kCpar:
      if (!enabled) c.cpar = merged(c.cpar);
      break;
    case kCmar:
      if (!enabled) c.cmar = merged(c.cmar);
      break;
    default:
      break;
  }
}

bool Dma::Ready(unsigned n) const {
  const Channel& c = channels_[n - 1];
  return (c.ccr & kEn) && c.cndtr != 0;
}

unsigned Dma::MemorySize(unsigned n) const { return 1u << ((channels_[n - 1].ccr >> 10) & 3); }

uint32_t Dma::MemoryAddress(unsigned n) const {
  const Channel& c = channels_[n - 1];
  return c.cmar + ((c.ccr & kMinc) ? c.done * MemorySize(n) : 0);
}

void Dma::Moved(unsigned n, bool ok) {
  Channel& c = channels_[n - 1];
  if (!ok) {
    c.ccr &= ~kEn;
    isr_ |= Flags(n, kGif | kTeif);
    return;
  }
  ++c.done;
  --c.cndtr;
  if (c.cndtr == c.programmed / 2) isr_ |= Flags(n, kGif | kHtif);
  if (c.cndtr == 0) {
    isr_ |= Flags(n, kGif | kTcif);
    if (c.ccr & kCirc) {
      c.cndtr = c.programmed;
      c.done = 0;
    }
  }
}

}  // namespace q9::sim
