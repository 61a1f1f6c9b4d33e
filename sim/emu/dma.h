#pragma once
// DMA1 of the F1 (AHB, 0x40020000): seven channels, each with its CCR, CNDTR, CPAR and CMAR,
// and the interrupt flags in ISR/IFCR. Only USART1's receive request (channel 5) is wired:
// a byte that USART1 receives while its CR3.DMAR is set is moved at once by channel 5, to
// memory at CMAR, in normal or circular mode. The channel interrupts are not wired to the
// NVIC; their flags are kept.
#include <array>
#include <cstdint>

namespace q9::sim {

class Dma {
 public:
  static constexpr uint32_t kIsr = 0x00, kIfcr = 0x04;
  static constexpr unsigned kChannels = 7;
  static constexpr unsigned kUsart1RxChannel = 5;
  enum Ccr : uint32_t {
    kEn = 1u << 0, kTcie = 1u << 1, kHtie = 1u << 2, kTeie = 1u << 3, kDir = 1u << 4,
    kCirc = 1u << 5, kPinc = 1u << 6, kMinc = 1u << 7, kMem2Mem = 1u << 14
  };
  // Flags of channel n (1-based) in ISR: global, transfer complete, half, error.
  static constexpr uint32_t Flags(unsigned n, uint32_t bits) { return bits << (4 * (n - 1)); }
  static constexpr uint32_t kGif = 1, kTcif = 2, kHtif = 4, kTeif = 8;

  Dma() { Reset(); }
  void Reset();

  uint32_t Read(uint32_t offset) const;
  void Write(uint32_t offset, uint32_t value, uint32_t mask);

  // Whether channel n would take a request now.
  bool Ready(unsigned n) const;
  // Where the next item of channel n goes, and its size in bytes.
  uint32_t MemoryAddress(unsigned n) const;
  unsigned MemorySize(unsigned n) const;
  uint32_t PeripheralAddress(unsigned n) const { return channels_[n - 1].cpar; }
  // One item of channel n has been moved (ok) or the move failed (a transfer error, which
  // disables the channel).
  void Moved(unsigned n, bool ok);

 private:
  struct Channel {
    uint32_t ccr = 0, cndtr = 0, cpar = 0, cmar = 0;
    uint32_t programmed = 0;  // CNDTR as written, for the circular reload
    uint32_t done = 0;        // items moved since the channel was enabled or reloaded
  };
  std::array<Channel, kChannels> channels_{};
  uint32_t isr_ = 0;
};

}  // namespace q9::sim
