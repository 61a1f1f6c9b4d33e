#pragma once
// USART1 of the STM32F1: a one-byte receive register without FIFO (a byte not read before
// the next one arrives is lost to an overrun), a transmit data register in front of the
// shift register, the baud rate from BRR and PCLK2, and its interrupt line.
#include <cstdint>
#include <deque>
#include <optional>

#include "sim/mcu_program.h"

namespace q9::sim {

class Usart {
 public:
  static constexpr uint32_t kSr = 0x00, kDr = 0x04, kBrr = 0x08, kCr1 = 0x0C, kCr2 = 0x10,
                            kCr3 = 0x14, kGtpr = 0x18;
  enum Sr : uint32_t { kPe = 1, kFe = 2, kNe = 4, kOre = 8, kIdle = 16, kRxne = 32, kTc = 64, kTxe = 128 };
  enum Cr1 : uint32_t {
    kRe = 1u << 2, kTe = 1u << 3, kRxneIe = 1u << 5, kTcIe = 1u << 6, kTxeIe = 1u << 7,
    kPs = 1u << 9, kPce = 1u << 10, kM = 1u << 12, kUe = 1u << 13
  };
  // A receiver further than this from the sender's rate reads garbage.
  static constexpr double kBaudTolerance = 0.03;

  Usart() { Reset(); }
  void Reset();

  uint32_t Read(uint32_t offset);
  void Write(uint32_t offset, uint32_t value, uint32_t mask, SimTime now, uint32_t pclk2);

  // A character from the host reaches the receiver (at byte.time).
  void Deliver(const WireByte& byte, uint32_t pclk2);
  // When the character in the shift register has left the line, if one is being sent.
  std::optional<SimTime> TxDoneAt() const { return txBusy_ ? std::optional(txDoneAt_) : std::nullopt; }
  // The shift register has finished: the character that went out, and the next one starts.
  WireByte FinishTx(uint32_t pclk2);
  bool IrqLine() const;

  // The line settings this USART runs with at the given bus clock.
  LineSettings Settings(uint32_t pclk2) const;
  uint32_t Brr() const { return brr_; }
  uint32_t Cr1() const { return cr1_; }
  uint32_t Cr3() const { return cr3_; }
  uint32_t OverrunCount() const { return overruns_; }
  uint32_t GarbledCount() const { return garbled_; }
  uint32_t LostCount() const { return lost_; }

 private:
  void StartShift(uint8_t value, SimTime start, uint32_t pclk2);
  uint8_t Receive(const WireByte& byte, const LineSettings& mine, bool& garbled) const;

  uint32_t sr_ = 0, rdr_ = 0, brr_ = 0, cr1_ = 0, cr2_ = 0, cr3_ = 0, gtpr_ = 0;
  bool srReadSinceRx_ = false;  // for the SR-then-DR sequence that clears error flags
  bool srReadForTc_ = false;
  bool tdrFull_ = false;
  uint8_t tdr_ = 0;
  bool txBusy_ = false;
  uint8_t txShift_ = 0;
  SimTime txDoneAt_ = 0;
  LineSettings txSettings_;
  uint32_t overruns_ = 0, garbled_ = 0, lost_ = 0;
};

}  // namespace q9::sim
