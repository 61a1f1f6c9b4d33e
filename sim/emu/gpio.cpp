#include "sim/emu/gpio.h"

namespace q9::sim {

void GpioPorts::Reset() {
  for (State& s : state_) {
    s = State{0x44444444, 0x44444444, 0, 0, 0, 0, 0, 0, 0};  // all floating inputs
    Derive(s);
  }
}

void GpioPorts::Derive(State& s) {
  s.outMask = s.altMask = s.pullMask = s.floatMask = 0;
  for (unsigned bit = 0; bit < 16; ++bit) {
    const uint32_t cfg = ((bit < 8 ? s.crl : s.crh) >> ((bit % 8) * 4)) & 0xF;
    const uint32_t mode = cfg & 3, cnf = cfg >> 2;
    const auto m = static_cast<uint16_t>(1u << bit);
    if (mode != 0) {
      if (cnf & 2)
        s.altMask |= m;
      else
        s.outMask |= m;
    } else if (cnf == 1) {
      s.floatMask |= m;
    } else if (cnf == 2) {
      s.pullMask |= m;
    }
  }
  s.inputMask = static_cast<uint16_t>(~(s.outMask | s.altMask));
  // Alternate-function outputs (USART TX) idle high.
  s.outside = static_cast<uint16_t>((s.odr & (s.outMask | s.pullMask)) | s.altMask | s.floatMask);
}

bool GpioPorts::Write(Port p, uint32_t offset, uint32_t value, uint32_t mask) {
  State& s = state_[Index(p)];
  const uint16_t before = s.outside;
  const uint32_t odrBefore = s.odr;
  switch (offset) {
    case kCrl:
      s.crl = (s.crl & ~mask) | (value & mask);
      break;
    case kCrh:
      s.crh = (s.crh & ~mask) | (value & mask);
      break;
    case kOdr:
      s.odr = ((s.odr & ~mask) | (value & mask)) & 0xFFFF;
      break;
    case kBsrr: {
      const uint32_t v = value & mask;
      s.odr = ((s.odr & ~(v >> 16)) | v) & 0xFFFF;  // set wins over reset
      break;
    }
    case kBrr:
      s.odr &= ~(value & mask & 0xFFFF);
      break;
    default:
      return false;
  }
  if (offset == kCrl || offset == kCrh) {
    Derive(s);
    return true;
  }
  if (s.odr == odrBefore) return false;
  s.outside = static_cast<uint16_t>((s.odr & (s.outMask | s.pullMask)) | s.altMask | s.floatMask);
  return s.outside != before;
}

uint32_t GpioPorts::Read(Port p, uint32_t offset, const ExternalDrive& drive) const {
  const State& s = state_[Index(p)];
  switch (offset) {
    case kCrl:
      return s.crl;
    case kCrh:
      return s.crh;
    case kIdr: {
      const uint16_t driven = drive.mask & s.inputMask;
      return (s.outside & ~driven) | (drive.levels & driven);
    }
    case kOdr:
      return s.odr;
    default:
      return 0;
  }
}

PinMode GpioPorts::Mode(Pin pin) const {
  const State& s = state_[Index(pin.port)];
  const auto m = static_cast<uint16_t>(1u << pin.bit);
  if (s.outMask & m) return PinMode::Output;
  if (s.altMask & m) return PinMode::AltOutput;
  if (s.pullMask & m) return PinMode::InputPull;
  if (s.floatMask & m) return PinMode::InputFloating;
  return PinMode::Analog;
}

}  // namespace q9::sim
