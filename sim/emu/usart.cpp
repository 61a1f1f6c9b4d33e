#include "sim/emu/usart.h"

#include <cmath>

namespace q9::sim {

void Usart::Reset() {
  sr_ = kTc | kTxe;
  rdr_ = brr_ = cr1_ = cr2_ = cr3_ = gtpr_ = 0;
  srReadSinceRx_ = srReadForTc_ = tdrFull_ = txBusy_ = false;
}

LineSettings Usart::Settings(uint32_t pclk2) const {
  LineSettings s;
  s.baud = brr_ ? pclk2 / brr_ : 0;
  const bool parity = cr1_ & kPce;
  const unsigned frame = (cr1_ & kM) ? 9 : 8;  // data bits including the parity bit
  s.dataBits = static_cast<uint8_t>(parity ? frame - 1 : frame);
  s.parity = parity ? Parity::Even : Parity::None;  // odd parity: see Receive
  const uint32_t stop = (cr2_ >> 12) & 3;
  s.stopBits = stop == 2 ? 2 : 1;  // half and one-and-a-half stop bits count as one here
  return s;
}

uint32_t Usart::Read(uint32_t offset) {
  switch (offset) {
    case kSr:
      srReadSinceRx_ = true;
      srReadForTc_ = true;
      return sr_;
    case kDr: {
      const uint32_t v = rdr_;
      sr_ &= ~kRxne;
      if (srReadSinceRx_) sr_ &= ~(kOre | kFe | kPe | kNe);
      srReadSinceRx_ = false;
      return v;
    }
    case kBrr:
      return brr_;
    case kCr1:
      return cr1_;
    case kCr2:
      return cr2_;
    case kCr3:
      return cr3_;
    case kGtpr:
      return gtpr_;
    default:
      return 0;
  }
}

void Usart::Write(uint32_t offset, uint32_t value, uint32_t mask, SimTime now, uint32_t pclk2) {
  auto merged = [&](uint32_t reg) { return (reg & ~mask) | (value & mask); };
  switch (offset) {
    case kSr:
      // Only RXNE and TC can be cleared, by writing 0.
      sr_ &= merged(sr_) | ~(kRxne | kTc);
      break;
    case kDr: {
      if (srReadForTc_) sr_ &= ~kTc;
      srReadForTc_ = false;
      if (!(cr1_ & kUe) || !(cr1_ & kTe)) break;
      const auto b = static_cast<uint8_t>(value);
      if (!txBusy_) {
        StartShift(b, now, pclk2);
      } else if (!tdrFull_) {
        tdr_ = b;
        tdrFull_ = true;
        sr_ &= ~kTxe;
      }  // a write while TXE is clear overwrites nothing that has left: it is lost
      sr_ &= ~kTc;
      break;
    }
    case kBrr:
      brr_ = merged(brr_) & 0xFFFF;
      break;
    case kCr1:
      cr1_ = merged(cr1_) & 0x3FFF;
      break;
    case kCr2:
      cr2_ = merged(cr2_) & 0x7F7F;
      break;
    case kCr3:
      cr3_ = merged(cr3_) & 0x7FF;
      break;
    case kGtpr:
      gtpr_ = merged(gtpr_) & 0xFFFF;
      break;
    default:
      break;
  }
}

void Usart::StartShift(uint8_t value, SimTime start, uint32_t pclk2) {
  txShift_ = value;
  txSettings_ = Settings(pclk2);
  // One character takes its bits at the USART's own rate: BRR clock periods per bit.
  const SimTime charNs =
      pclk2 ? BitsPerChar(txSettings_) * static_cast<SimTime>(brr_) * 1'000'000'000ull / pclk2 : 0;
  txDoneAt_ = start + (charNs ? charNs : 1);
  txBusy_ = true;
}

WireByte Usart::FinishTx(uint32_t pclk2) {
  WireByte out{txShift_, txSettings_, txDoneAt_};
  txBusy_ = false;
  if (tdrFull_) {
    tdrFull_ = false;
    sr_ |= kTxe;
    StartShift(tdr_, txDoneAt_, pclk2);
  } else {
    sr_ |= kTc;
  }
  return out;
}

uint8_t Usart::Receive(const WireByte& byte, const LineSettings& mine, bool& garbled) const {
  // Sample the sender's waveform at the receiver's bit centres, as a real UART does.
  const unsigned senderBits = BitsPerChar(byte.sender);
  auto senderLevel = [&](unsigned i) -> bool {
    if (i == 0) return false;  // start bit
    if (i <= byte.sender.dataBits) return (byte.value >> (i - 1)) & 1;
    if (byte.sender.parity != Parity::None && i == byte.sender.dataBits + 1u) {
      bool odd = __builtin_parity(byte.value);
      return odd;  // even parity: the parity bit makes the count of ones even
    }
    return true;  // stop bits and idle line
  };
  const double ratio = static_cast<double>(byte.sender.baud) / (mine.baud ? mine.baud : 1);
  const unsigned dataBits = mine.dataBits + (mine.parity == Parity::None ? 0u : 1u);
  uint8_t value = 0;
  for (unsigned i = 0; i < dataBits && i < 8; ++i) {
    const auto senderIndex = static_cast<unsigned>((1.5 + i) * ratio);
    if (senderIndex < senderBits ? senderLevel(senderIndex) : true) value |= static_cast<uint8_t>(1u << i);
  }
  const double deviation = std::fabs(static_cast<double>(mine.baud) - byte.sender.baud) / byte.sender.baud;
  garbled = deviation > kBaudTolerance || mine.dataBits != byte.sender.dataBits ||
            mine.parity != byte.sender.parity ||
            (mine.parity != Parity::None && (cr1_ & kPs));  // no sender on this line uses odd parity
  if (garbled && value == byte.value) value ^= 0x80;  // the bit furthest from the start edge
  return value;
}

void Usart::Deliver(const WireByte& byte, uint32_t pclk2) {
  if (!(cr1_ & kUe) || !(cr1_ & kRe)) {
    ++lost_;
    return;
  }
  if (sr_ & kRxne) {
    sr_ |= kOre;  // the new character is lost; the register keeps the unread one
    ++overruns_;
    return;
  }
  bool garbled = false;
  rdr_ = Receive(byte, Settings(pclk2), garbled);
  if (garbled) {
    sr_ |= kFe;
    ++garbled_;
  }
  sr_ |= kRxne;
  srReadSinceRx_ = false;
}

bool Usart::IrqLine() const {
  return ((cr1_ & kRxneIe) && (sr_ & (kRxne | kOre))) || ((cr1_ & kTxeIe) && (sr_ & kTxe)) ||
         ((cr1_ & kTcIe) && (sr_ & kTc));
}

}  // namespace q9::sim
