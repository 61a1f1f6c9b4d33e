#include "sim/emu/flash_interface.h"

#include <algorithm>

namespace q9::sim {
namespace {

constexpr uint32_t kFlashBase = 0x08000000;
constexpr uint32_t kProtectUnit = 4096;
constexpr uint32_t kObrReset = 0x03FFFFFC;  // user option bytes erased, no read protection

}  // namespace

FlashInterface::FlashInterface(std::span<uint8_t> flash, const FlashTraits& traits)
    : flash_(flash), traits_(traits) {
  if (traits_.pageSize == 0) traits_.pageSize = 2048;
}

void FlashInterface::Reset(SimTime now) {
  Abort(now);
  cr_ = kLock;
  sr_ = ar_ = 0;
  keysSeen_ = 0;
  keyFault_ = false;
}

bool FlashInterface::Protected(uint32_t offset) const {
  const uint32_t unit = std::min(offset / kProtectUnit, 31u);
  return (traits_.writeProtected >> unit) & 1u;
}

uint32_t FlashInterface::Read(uint32_t offset, SimTime now) {
  switch (offset) {
    case kSr: {
      if (now < busyUntil_) return sr_ | kBsy;
      if (eopPending_) sr_ |= kEop;  // the last operation has ended
      eopPending_ = false;
      return sr_;
    }
    case kCr: return cr_;
    case kObr: return kObrReset;
    case kWrpr: return ~traits_.writeProtected;
    default: return 0;  // KEYR, OPTKEYR and AR read as zero
  }
}

void FlashInterface::Write(uint32_t offset, uint32_t value, uint32_t mask, SimTime now) {
  if (offset == kKeyr) {
    if (!(cr_ & kLock) || keyFault_) return;
    const uint32_t expected = keysSeen_ == 0 ? kKey1 : kKey2;
    if (value != expected) {
      keyFault_ = true;
      return;
    }
    if (++keysSeen_ == 2) cr_ &= ~kLock;
    return;
  }
  if (offset == kSr) {
    sr_ &= ~(value & mask & (kPgErr | kWrprtErr | kEop));
    return;
  }
  if (offset == kAr) {
    if (!(cr_ & kLock)) ar_ = (ar_ & ~mask) | (value & mask);
    return;
  }
  if (offset != kCr) return;
  const uint32_t next = (cr_ & ~mask) | (value & mask);
  if (cr_ & kLock) return;  // only the keys open it again
  cr_ = next & ~kStrt;
  if (cr_ & kLock) keysSeen_ = 0;
  if (!(next & kStrt)) return;
  if (next & kMer) {
    if (traits_.writeProtected != 0) {
      sr_ |= kWrprtErr;
      return;
    }
    return Erase(0, static_cast<uint32_t>(flash_.size()), kMassEraseNs, now);
  }
  if (next & kPer) {
    const uint32_t at = ar_ - kFlashBase;
    if (ar_ < kFlashBase || at >= flash_.size()) return;
    const uint32_t page = at - at % traits_.pageSize;
    if (Protected(page)) {
      sr_ |= kWrprtErr;
      return;
    }
    Erase(page, traits_.pageSize, kPageEraseNs, now);
  }
}

FlashInterface::Store FlashInterface::CpuStore(uint32_t offset, unsigned size, uint32_t value, SimTime now) {
  if (!(cr_ & kPg) || (cr_ & kLock) || size != 2 || offset % 2 != 0 || offset + 2 > flash_.size())
    return Store::BusError;
  if (Protected(offset)) {
    sr_ |= kWrprtErr;
    return Store::Refused;
  }
  const uint16_t old = static_cast<uint16_t>(flash_[offset] | flash_[offset + 1] << 8);
  const auto half = static_cast<uint16_t>(value);
  if (old != 0xFFFF && half != 0) {  // only an erased half-word, or clearing it, programs
    sr_ |= kPgErr;
    return Store::Refused;
  }
  Begin(offset, 2, kHalfWordNs, now);
  flash_[offset] = static_cast<uint8_t>(half);
  flash_[offset + 1] = static_cast<uint8_t>(half >> 8);
  return Store::Programmed;
}

void FlashInterface::Erase(uint32_t offset, uint32_t size, SimTime duration, SimTime now) {
  Begin(offset, size, duration, now);
  std::fill_n(flash_.begin() + offset, size, uint8_t{0xFF});
}

SimTime FlashInterface::Begin(uint32_t offset, uint32_t size, SimTime duration, SimTime now) {
  std::erase_if(running_, [&](const Operation& op) { return op.end <= now; });
  Operation op{offset, size, {flash_.begin() + offset, flash_.begin() + offset + size}, 0, 0};
  op.start = std::max(now, busyUntil_);
  busyUntil_ = op.end = op.start + duration;
  eopPending_ = true;
  changedFrom_ = std::min(changedFrom_, offset);
  changedTo_ = std::max(changedTo_, offset + size);
  running_.push_back(std::move(op));
  return busyUntil_;
}

FlashInterface::Span FlashInterface::TakeChanged() {
  Span span;
  if (changedFrom_ < changedTo_) span = {changedFrom_, changedTo_ - changedFrom_};
  changedFrom_ = UINT32_MAX;
  changedTo_ = 0;
  return span;
}

void FlashInterface::Abort(SimTime now) {
  // Latest first, so that bytes two operations touched end as the earlier one left them.
  for (auto op = running_.rbegin(); op != running_.rend(); ++op) {
    if (now >= op->end) continue;
    const uint64_t done = now <= op->start ? 0 : uint64_t{op->size} * (now - op->start) / (op->end - op->start);
    for (uint64_t i = done; i < op->size; ++i) flash_[op->offset + i] = op->before[i];
  }
  running_.clear();
  busyUntil_ = 0;
  eopPending_ = false;
}

}  // namespace q9::sim
