#include "flashtool/fast_spi.h"

namespace ft {
namespace {

constexpr uint8_t kReadStatus = 0x05;
constexpr uint8_t kDualRead = 0x3B;
constexpr uint32_t kPinInputPullNibble = 0x8;
constexpr uint32_t kPinOutputNibble = 0x3;

// Slot j's bit moves to bit 4j.
constexpr uint32_t SpreadSlots(uint32_t slots) {
  return (slots & 1) | ((slots & 2) << 3) | ((slots & 4) << 6) | ((slots & 8) << 9);
}

// The positions whose slot has a set bit in `bits` (MISO or MOSI pins of the lane).
uint32_t PositionsOf(const FastLane& lane, uint32_t bits) {
  bits >>= lane.csShift + 1;  // slot j's MISO now at 4j, its MOSI at 4j + 1
  bits |= bits >> 1;
  const uint32_t slots = (bits & 1) | ((bits >> 3) & 2) | ((bits >> 6) & 4) | ((bits >> 9) & 8);
  return (slots << lane.first) & lane.selected;
}

volatile uint32_t* Odr(GpioPort* port) { return &port->ODR; }

// One clock: SCK falls with the data ODR (or alone, on another port), then rises alone.
inline void Strobe(volatile uint32_t* at, uint32_t low, uint32_t high) {
  register volatile uint32_t* r0 asm("r0") = at;
  register uint32_t r1 asm("r1") = low;
  register uint32_t r2 asm("r2") = high;
  asm volatile("stm %0, {%1, %2}" : : "r"(r0), "r"(r1), "r"(r2) : "memory");
}

// Where a read clocks: the data port, or the clock's own port.
volatile uint32_t* StrobeAt(const FastLane& lane) { return Odr(lane.apart ? lane.clock : lane.data); }
uint32_t StrobeLow(const FastLane& lane) { return lane.apart ? lane.clockOdrLow : lane.odrSelected; }

void SetMosiConfig(const FastLane& lane, const uint32_t* config) {
  if (lane.mosiConfigMask[0]) lane.data->CRL = (lane.data->CRL & ~lane.mosiConfigMask[0]) | config[0];
  if (lane.mosiConfigMask[1]) lane.data->CRH = (lane.data->CRH & ~lane.mosiConfigMask[1]) | config[1];
}

// The dual read's command, then MOSI let go for the chips to drive.
void BeginDualRead(const FastLane& lane, uint32_t addr) {
  const uint8_t dummy = 0;
  FastCommand(lane, kDualRead, addr, 3);
  FastOut(lane, &dummy, 1);
  SetMosiConfig(lane, lane.mosiAsInput);
}

void EndDualRead(const FastLane& lane) {
  FastDeselect(lane);  // the chips let MOSI go when CS rises
  SetMosiConfig(lane, lane.mosiAsOutput);
}

}  // namespace

bool MakeFastLane(FastLane& lane, const LaneLayout& layout, uint32_t mask) {
  const uint32_t all = (1u << layout.count) - 1;
  const uint32_t slots = (mask >> layout.first) & all;
  if (slots == 0) return false;
  lane.data = &Gpio(layout.data);
  lane.clock = &Gpio(layout.clock);
  lane.apart = layout.clock != layout.data;
  lane.first = layout.first;
  lane.csShift = layout.csShift;
  lane.selected = slots << layout.first;
  const uint32_t allCs = SpreadSlots(all) << layout.csShift;
  const uint32_t allMosi = allCs << 2;
  const uint32_t allSck = SpreadSlots(all) << layout.sckShift;
  lane.csBits = SpreadSlots(slots) << layout.csShift;
  lane.sck = allSck;
  lane.dataPins = (lane.csBits << 1) | (lane.csBits << 2);
  // The MISO pins keep their pull-ups (ODR 1); the other chips of the lane stay deselected.
  uint32_t odr = (lane.data->ODR | allCs | allMosi | (allCs << 1)) & ~lane.csBits;
  if (!lane.apart) odr &= ~allSck;
  lane.odrSelected = odr & 0xFFFF;
  lane.clockOdrLow = lane.clock->ODR & ~allSck & 0xFFFF;
  for (uint32_t n = 0; n < 16; ++n) {
    for (uint32_t bit = 0; bit < 4; ++bit)
      lane.writeWords[n][bit] = (n & (8u >> bit)) ? lane.odrSelected : lane.odrSelected & ~allMosi;
    for (uint32_t pair = 0; pair < 2; ++pair) {
      const uint32_t v = (n >> (2 - 2 * pair)) & 3;  // the higher pair first
      lane.readWords[n][pair] = ((v & 2) ? allCs << 1 : 0) | ((v & 1) ? allMosi : 0);
    }
  }
  lane.mosiConfigMask[0] = lane.mosiConfigMask[1] = 0;
  lane.mosiAsInput[0] = lane.mosiAsInput[1] = 0;
  lane.mosiAsOutput[0] = lane.mosiAsOutput[1] = 0;
  for (uint32_t pin = 0; pin < 16; ++pin) {
    if (!(allMosi & (1u << pin))) continue;
    const uint32_t shift = (pin & 7) * 4;
    lane.mosiConfigMask[pin >> 3] |= 0xFu << shift;
    lane.mosiAsInput[pin >> 3] |= kPinInputPullNibble << shift;
    lane.mosiAsOutput[pin >> 3] |= kPinOutputNibble << shift;
  }
  return true;
}

// CS rises before it falls, whatever its level was, and SCK is low when it falls.
void FastSelect(const FastLane& lane) {
  if (lane.apart) lane.clock->ODR = lane.clockOdrLow;
  lane.data->ODR = lane.odrSelected | lane.csBits;
  lane.data->ODR = lane.odrSelected;
}

void FastDeselect(const FastLane& lane) { lane.data->BSRR = lane.csBits; }

void FastOut(const FastLane& lane, const uint8_t* bytes, uint32_t n) {
  register const uint8_t* r1 asm("r1") = bytes;
  register const uint8_t* r2 asm("r2") = bytes + n;
  register const uint32_t* r3 asm("r3") = &lane.writeWords[0][0];
  if (!lane.apart) {
    register volatile uint32_t* r0 asm("r0") = Odr(lane.data);
    register uint32_t r8 asm("r8") = lane.sck;
    // Per nibble: its four ODR words in one load, then one store-multiple per bit.
    asm volatile(
        "1: ldrb r9, [r1], #1\n"
        "   lsr r10, r9, #4\n"
        "   add r10, r3, r10, lsl #4\n"
        "   ldm r10, {r4, r5, r6, r7}\n"
        "   stm r0, {r4, r8}\n"
        "   stm r0, {r5, r8}\n"
        "   stm r0, {r6, r8}\n"
        "   stm r0, {r7, r8}\n"
        "   and r9, r9, #15\n"
        "   add r10, r3, r9, lsl #4\n"
        "   ldm r10, {r4, r5, r6, r7}\n"
        "   stm r0, {r4, r8}\n"
        "   stm r0, {r5, r8}\n"
        "   stm r0, {r6, r8}\n"
        "   stm r0, {r7, r8}\n"
        "   cmp r1, r2\n"
        "   bne 1b\n"
        : "+r"(r1)
        : "r"(r0), "r"(r2), "r"(r3), "r"(r8)
        : "r4", "r5", "r6", "r7", "r9", "r10", "cc", "memory");
  } else {
    // MOSI on the data port while SCK is high, then the clock's port falls and rises.
    register volatile uint32_t* r0 asm("r0") = Odr(lane.data);
    register volatile uint32_t* r11 asm("r11") = Odr(lane.clock);
    register uint32_t r8 asm("r8") = lane.clockOdrLow;
    register uint32_t r12 asm("r12") = lane.sck;
    asm volatile(
        "1: ldrb r9, [r1], #1\n"
        "   lsr r10, r9, #4\n"
        "   add r10, r3, r10, lsl #4\n"
        "   ldm r10, {r4, r5, r6, r7}\n"
        "   str r4, [r0]\n"
        "   stm r11, {r8, r12}\n"
        "   str r5, [r0]\n"
        "   stm r11, {r8, r12}\n"
        "   str r6, [r0]\n"
        "   stm r11, {r8, r12}\n"
        "   str r7, [r0]\n"
        "   stm r11, {r8, r12}\n"
        "   and r9, r9, #15\n"
        "   add r10, r3, r9, lsl #4\n"
        "   ldm r10, {r4, r5, r6, r7}\n"
        "   str r4, [r0]\n"
        "   stm r11, {r8, r12}\n"
        "   str r5, [r0]\n"
        "   stm r11, {r8, r12}\n"
        "   str r6, [r0]\n"
        "   stm r11, {r8, r12}\n"
        "   str r7, [r0]\n"
        "   stm r11, {r8, r12}\n"
        "   cmp r1, r2\n"
        "   bne 1b\n"
        : "+r"(r1)
        : "r"(r0), "r"(r2), "r"(r3), "r"(r8), "r"(r11), "r"(r12)
        : "r4", "r5", "r6", "r7", "r9", "r10", "cc", "memory");
  }
}

void FastCommand(const FastLane& lane, uint8_t command, uint32_t address, uint32_t addressBytes) {
  const uint8_t bytes[4] = {command, static_cast<uint8_t>(address >> 16),
                            static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
  FastSelect(lane);
  FastOut(lane, bytes, 1 + addressBytes);
}

uint32_t FastReadCompare(const FastLane& lane, uint32_t addr, const uint8_t* expected, uint32_t n) {
  BeginDualRead(lane, addr);
  register volatile uint32_t* r0 asm("r0") = StrobeAt(lane);
  register const uint8_t* r1 asm("r1") = expected;
  register const uint8_t* r2 asm("r2") = expected + n;
  register const uint32_t* r3 asm("r3") = &lane.readWords[0][0];
  register uint32_t r4 asm("r4") = StrobeLow(lane);
  register uint32_t r5 asm("r5") = lane.sck;
  register volatile uint32_t* r11 asm("r11") = &lane.data->IDR;
  register uint32_t r8 asm("r8") = 0;
  // Per clock: both edges in one store, a sample of the data port after the rising edge
  // (the chips changed their outputs on the falling one), and its difference from the two
  // bits the expected byte holds there.
  asm volatile(
      "1: ldrb r9, [r1], #1\n"
      "   lsr r10, r9, #4\n"
      "   add r10, r3, r10, lsl #3\n"
      "   ldm r10, {r6, r7}\n"
      "   stm r0, {r4, r5}\n"
      "   ldr r10, [r11]\n"
      "   eor r10, r10, r6\n"
      "   orr r8, r8, r10\n"
      "   stm r0, {r4, r5}\n"
      "   ldr r10, [r11]\n"
      "   eor r10, r10, r7\n"
      "   orr r8, r8, r10\n"
      "   and r9, r9, #15\n"
      "   add r10, r3, r9, lsl #3\n"
      "   ldm r10, {r6, r7}\n"
      "   stm r0, {r4, r5}\n"
      "   ldr r10, [r11]\n"
      "   eor r10, r10, r6\n"
      "   orr r8, r8, r10\n"
      "   stm r0, {r4, r5}\n"
      "   ldr r10, [r11]\n"
      "   eor r10, r10, r7\n"
      "   orr r8, r8, r10\n"
      "   cmp r1, r2\n"
      "   bne 1b\n"
      : "+r"(r1), "+r"(r8)
      : "r"(r0), "r"(r2), "r"(r3), "r"(r4), "r"(r5), "r"(r11)
      : "r6", "r7", "r9", "r10", "cc", "memory");
  EndDualRead(lane);
  return PositionsOf(lane, r8 & lane.dataPins);
}

uint32_t FastReadBlank(const FastLane& lane, uint32_t addr, uint32_t n) {
  BeginDualRead(lane, addr);
  register volatile uint32_t* r0 asm("r0") = StrobeAt(lane);
  register uint32_t r1 asm("r1") = n;
  register uint32_t r4 asm("r4") = StrobeLow(lane);
  register uint32_t r5 asm("r5") = lane.sck;
  register volatile uint32_t* r6 asm("r6") = &lane.data->IDR;
  register uint32_t r8 asm("r8") = 0xFFFFFFFFu;
  // An erased byte holds only ones: every sample of the four clocks must show them.
  asm volatile(
      "1: stm r0, {r4, r5}\n"
      "   ldr r10, [r6]\n"
      "   and r8, r8, r10\n"
      "   stm r0, {r4, r5}\n"
      "   ldr r10, [r6]\n"
      "   and r8, r8, r10\n"
      "   stm r0, {r4, r5}\n"
      "   ldr r10, [r6]\n"
      "   and r8, r8, r10\n"
      "   stm r0, {r4, r5}\n"
      "   ldr r10, [r6]\n"
      "   and r8, r8, r10\n"
      "   subs r1, r1, #1\n"
      "   bne 1b\n"
      : "+r"(r1), "+r"(r8)
      : "r"(r0), "r"(r4), "r"(r5), "r"(r6)
      : "r10", "cc", "memory");
  EndDualRead(lane);
  return PositionsOf(lane, ~r8 & lane.dataPins);
}

void FastReadInto(const FastLane& lane, uint32_t addr, uint8_t* out, uint32_t n) {
  BeginDualRead(lane, addr);
  volatile uint32_t* const at = StrobeAt(lane);
  const uint32_t low = StrobeLow(lane);
  // The chip's MISO at bit 0 and its MOSI at bit 1: MISO brings the higher bit of each pair.
  const uint32_t shift = __builtin_ctz(lane.csBits) + 1;
  for (uint8_t* end = out + n; out != end; ++out) {
    uint32_t byte = 0;
    for (int pair = 0; pair < 4; ++pair) {
      Strobe(at, low, lane.sck);
      const uint32_t sample = lane.data->IDR >> shift;
      byte = (byte << 2) | ((sample & 1) << 1) | ((sample >> 1) & 1);
    }
    *out = static_cast<uint8_t>(byte);
  }
  EndDualRead(lane);
}

uint32_t FastBusy(const FastLane& lane) {
  FastCommand(lane, kReadStatus, 0, 0);
  volatile uint32_t* const at = StrobeAt(lane);
  const uint32_t low = StrobeLow(lane);
  uint32_t sample = 0;
  for (int bit = 0; bit < 8; ++bit) {
    Strobe(at, low, lane.sck);
    sample = lane.data->IDR;
  }
  FastDeselect(lane);
  // The busy bit is bit 0 of the status, the last one out, on MISO.
  return PositionsOf(lane, sample & (lane.csBits << 1));
}

}  // namespace ft
