#include "flashtool/spi_lane.h"

namespace ft {
namespace {

constexpr uint8_t kReadStatus = 0x05;

// Slots 0 and 2 (MISO at bits 1 and 9 after the shift) and slots 1 and 3 (bits 5 and 13)
// are gathered into two words, eight bits apart, so that no slot's bits run into another's.
constexpr uint32_t kEvenSlots = 0x0202;
constexpr uint32_t kOddSlots = 0x2020;

// MOSI and, on a shared port, the falling SCK edge in one write; the rising edge alone.
// Four bits written out per turn: fast enough for the line, small enough for the image.
template <bool kClockApart>
inline __attribute__((always_inline)) void OutBytes(const Lane& lane, const uint8_t* bytes, uint32_t n) {
  GpioPort* const data = lane.data;
  GpioPort* const clock = lane.clock;
  const uint32_t sck = lane.sck;
  const uint32_t high = lane.mosiHigh;
  const uint32_t low = lane.mosiLow;
  const auto bit = [&](uint32_t b, uint32_t mask) __attribute__((always_inline)) {
    data->BSRR = (b & mask) ? high : low;
    if (kClockApart) clock->BRR = sck;
    clock->BSRR = sck;  // the chips sample MOSI on this rising edge
  };
  for (const uint8_t* end = bytes + n; bytes != end; ++bytes) {
    uint32_t b = *bytes;
    for (int half = 0; half < 2; ++half, b <<= 4) {
      bit(b, 0x80);
      bit(b, 0x40);
      bit(b, 0x20);
      bit(b, 0x10);
    }
  }
}

}  // namespace

void LaneSelect(const Lane& lane) {
  lane.clock->BRR = lane.sck;
  lane.data->BSRR = lane.cs;
  lane.data->BRR = lane.cs;
}

void LaneDeselect(const Lane& lane) { lane.data->BSRR = lane.cs; }

void LaneOut(const Lane& lane, uint8_t b) { LaneOutBytes(lane, &b, 1); }

void LaneOutBytes(const Lane& lane, const uint8_t* bytes, uint32_t n) {
  if (lane.clockApart)
    OutBytes<true>(lane, bytes, n);
  else
    OutBytes<false>(lane, bytes, n);
}

void LaneAddressed(const Lane& lane, uint8_t command, uint32_t address) {
  const uint8_t bytes[4] = {command, static_cast<uint8_t>(address >> 16),
                            static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
  LaneSelect(lane);
  LaneOutBytes(lane, bytes, 4);
}

void LaneCommand(const Lane& lane, uint8_t command) {
  LaneSelect(lane);
  LaneOut(lane, command);
  LaneDeselect(lane);
}

// Per byte, slot 0 gathers in bits 1..8 of `even` and slot 2 in bits 9..16, slot 1 in bits
// 5..12 of `odd` and slot 3 in bits 13..20. Each slot's bytes are added where they were
// gathered and moved down once at the end; a word that wraps still holds the low 16 bits
// of every sum.
void LaneSum(const Lane& lane, uint32_t n, uint32_t sums[4]) {
  GpioPort* const data = lane.data;
  GpioPort* const clock = lane.clock;
  const uint32_t sck = lane.sck;
  const uint32_t shift = lane.misoShift;
  uint32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  const auto sample = [&](uint32_t& even, uint32_t& odd) __attribute__((always_inline)) {
    clock->BRR = sck;  // the chips present their next bit on this falling edge
    const uint32_t levels = data->IDR >> shift;
    clock->BSRR = sck;
    even = (even << 1) + (levels & kEvenSlots);
    odd = (odd << 1) + (levels & kOddSlots);
  };
  for (; n != 0; --n) {
    uint32_t even = 0, odd = 0;
    for (int half = 0; half < 2; ++half) {
      sample(even, odd);
      sample(even, odd);
      sample(even, odd);
      sample(even, odd);
    }
    s0 += even & 0x1FE;
    s2 += even >> 9;
    s1 += odd & 0x1FE0;
    s3 += odd >> 13;
  }
  sums[0] += s0 >> 1;
  sums[1] += s1 >> 5;
  sums[2] += s2;
  sums[3] += s3;
}

uint32_t LaneBusy(const Lane& lane, bool answering) {
  LaneSelect(lane);
  LaneOut(lane, kReadStatus);
  uint32_t sample = 0;
  uint32_t allOnes = answering ? ~0u : 0u;
  for (int bit = 0; bit < 8; ++bit) {
    lane.clock->BRR = lane.sck;
    sample = lane.data->IDR;
    allOnes &= sample;
    lane.clock->BSRR = lane.sck;
  }
  LaneDeselect(lane);
  return sample & lane.miso & ~allOnes;  // the busy bit is bit 0 of the status, the last one out
}

}  // namespace ft
