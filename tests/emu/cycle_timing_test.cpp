// The emulated core's time against hand-counted Cortex-M3 cycles: short Thumb-2 sequences,
// measured with the DWT cycle counter as firmware would, from flash or SRAM, at the flash
// wait states and APB2 prescaler each case sets. Figures: sim/emu/thumb_timing.h and
// sim/emu/memory_timing.h (P = 2, LDR 2, STR 1 or 2 with a register offset, LDM/PUSH/POP
// 1 + N, refill + LATENCY from flash, + 1 from SRAM, APB2 write + r and read + 2r + 1 with
// r = HCLK / PCLK2, AHB read + 1, exception entry 12 and return 8 + refill).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sim/emu/emulated_mcu.h"

namespace q9::sim {
namespace {

enum class Where { Flash, Sram };

struct Config {
  Where where = Where::Flash;
  uint32_t acr = 0x10;   // FLASH_ACR: prefetch on, LATENCY 0
  uint32_t cfgr = 0;     // RCC_CFGR: 0x2000 = APB2 at HCLK / 2
  // USART1's interrupt enabled, its handler a `bx lr` in SRAM; r1 = 1 << 5, r2 = ISPR1.
  bool irq = false;
};

constexpr uint32_t kVectors = 0x20006000, kHandler = 0x20006100;

constexpr uint32_t kResult = 0x20004F00;

void Movw(std::vector<uint16_t>& code, unsigned rd, uint32_t imm, uint16_t op = 0xF240) {
  code.push_back(static_cast<uint16_t>(op | ((imm >> 1) & 0x400) | ((imm >> 12) & 0xF)));
  code.push_back(static_cast<uint16_t>(((imm >> 8) & 7) << 12 | rd << 8 | (imm & 0xFF)));
}
void Load32(std::vector<uint16_t>& code, unsigned rd, uint32_t value) {
  Movw(code, rd, value & 0xFFFF);
  Movw(code, rd, value >> 16, 0xF2C0);  // movt
}

// Vector table, then at 0x40: start the cycle counter, set ACR and CFGR, turn on GPIOA;
// r0 = CYCCNT, r2 = RCC_APB2ENR, r4 = GPIOA_BSRR, r5 = 0x20004000 (zeros); with `irq` the
// vector table is moved to kVectors and USART1's IRQ enabled. Count, branch
// to the body, run it, branch to the tail, count again and store the difference.
std::vector<uint8_t> Program(const Config& s, const std::vector<uint16_t>& body, uint32_t base) {
  std::vector<uint16_t> c;
  Load32(c, 0, 0xE000EDFC);  // DEMCR
  Load32(c, 1, 1u << 24);    // TRCENA
  c.push_back(0x6001);       // str r1, [r0]
  Load32(c, 0, 0xE0001000);  // DWT_CTRL
  c.push_back(0x2101);       // movs r1, #1: CYCCNTENA
  c.push_back(0x6001);       // str r1, [r0]
  Load32(c, 2, 0x40022000);  // FLASH_ACR
  Load32(c, 1, s.acr);
  c.push_back(0x6011);       // str r1, [r2]
  Load32(c, 2, 0x40021004);  // RCC_CFGR
  Load32(c, 1, s.cfgr);
  c.push_back(0x6011);
  Load32(c, 2, 0x40021018);  // RCC_APB2ENR
  c.push_back(0x2104);       // movs r1, #4: IOPAEN
  c.push_back(0x6011);
  if (s.irq) {
    Load32(c, 2, 0xE000ED08);  // VTOR
    Load32(c, 1, kVectors);
    c.push_back(0x6011);
    Load32(c, 2, 0xE000E104);  // ISER1
    Load32(c, 1, 1u << 5);     // IRQ 37
    c.push_back(0x6011);
    Load32(c, 2, 0xE000E204);  // ISPR1, for the body
  }
  Load32(c, 4, 0x40010810);  // GPIOA_BSRR
  Load32(c, 5, 0x20004000);
  c.push_back(0x3004);       // adds r0, #4: CYCCNT
  c.push_back(0x6806);       // ldr r6, [r0]
  c.push_back(0xE7FF);       // b.n body
  c.insert(c.end(), body.begin(), body.end());
  c.push_back(0xE7FF);       // b.n tail
  c.push_back(0x6807);       // tail: ldr r7, [r0]
  c.push_back(0x1BBF);       // subs r7, r7, r6
  Load32(c, 1, kResult);
  c.push_back(0x600F);       // str r7, [r1]
  c.push_back(0xE7FE);       // b .
  std::vector<uint8_t> image(0x40 + 2 * c.size());
  const uint32_t vectors[2] = {0x20008000, base + 0x41};
  std::memcpy(image.data(), vectors, sizeof vectors);
  std::memcpy(image.data() + 0x40, c.data(), 2 * c.size());
  return image;
}

// The cycles from the first count to the second.
uint32_t Measure(const Config& s, const std::vector<uint16_t>& body, std::string& fault) {
  std::vector<uint8_t> flash(64 * 1024, 0xFF), ram(64 * 1024, 0);
  const uint32_t base = s.where == Where::Flash ? EmulatedMcu::kFlashBase : EmulatedMcu::kRamBase;
  const auto image = Program(s, body, base);
  std::copy(image.begin(), image.end(), s.where == Where::Flash ? flash.begin() : ram.begin());
  const uint32_t usart1Vector = kHandler | 1;
  std::memcpy(ram.data() + (kVectors - EmulatedMcu::kRamBase) + 4 * (16 + 37), &usart1Vector, 4);
  const uint16_t bxLr = 0x4770;
  std::memcpy(ram.data() + (kHandler - EmulatedMcu::kRamBase), &bxLr, 2);
  EmulatedMcu mcu(flash, BoardConfig{}, ram);
  mcu.Start(0, base);
  std::vector<WireByte> out;
  mcu.RunUntil(kNsPerMs, out);
  if (mcu.Fault()) fault = mcu.Fault()->message;
  uint32_t cycles = 0;
  mcu.ReadMemory(kResult, &cycles, sizeof cycles);
  return cycles;
}

struct Case {
  const char* what;
  Config config;
  std::vector<uint16_t> body;
  uint32_t cycles;  // of the body alone: the same program without it is the baseline
};

TEST(CycleTiming, SequencesTakeTheirHandCountedCycles) {
  const Config flash0{}, flash2{Where::Flash, 0x12}, flash2NoPrefetch{Where::Flash, 0x02};
  const Config sram{Where::Sram}, apb2Half{Where::Flash, 0x10, 0x2000};
  const Config irq{Where::Flash, 0x10, 0, true};
  const Case cases[] = {
      // 4 x adds r1, #1: one cycle each.
      {"ALU run", flash0, {0x3101, 0x3101, 0x3101, 0x3101}, 4},
      // muls 1, mla 2, umull 4 (3 to 5), udiv 7 (2 to 12).
      {"multiply and divide", flash0, {0x4351, 0xFB02, 0x1103, 0xFBA3, 0x1204, 0xFBB2, 0xF1F3}, 14},
      // ldr r1, [r5]: 2.
      {"load", flash0, {0x6829}, 2},
      // ldr r1, [r5]; ldr r2, [r5, #4]: the second is pipelined, 2 + 1.
      {"independent loads", flash0, {0x6829, 0x686A}, 3},
      // ldr r1, [r5]; ldr r2, [r1]: the second needs the first's result, 2 + 2.
      {"dependent loads", flash0, {0x6829, 0x680A}, 4},
      // mov r1, r5; ldr r2, [r1]: the address was computed just before, 1 + 2 + 1.
      {"load of a just computed address", flash0, {0x4629, 0x680A}, 4},
      // str r1, [r5]: 1; str r1, [r5, r3]: 2.
      {"stores", flash0, {0x6029, 0x50E9}, 3},
      // ldmia r5!, {r1, r2, r3, r7}: 1 + 4.
      {"LDM of four", flash0, {0xCD8E}, 5},
      // push {r1, r2, r3, lr}: 1 + 4; pop {r1, r2, r3}: 1 + 3.
      {"push and pop", flash0, {0xB50E, 0xBC0E}, 9},
      // bl f (1 + refill 2); b.n end (1 + 2); f: push {r4, lr} (3); pop {r4, pc} (3 + 2).
      {"call and return through POP {pc}", flash0, {0xF000, 0xF801, 0xE001, 0xB510, 0xBD10}, 14},
      // cmp r1, r1; it eq (folded: 0); addeq r1, #1.
      {"IT folded", flash0, {0x4289, 0xBF08, 0x3101}, 2},
      // cmp r1, r1; bne (not taken: 1); nop.
      {"branch not taken", flash0, {0x4289, 0xD100, 0xBF00}, 3},
      // cmp r1, r1; beq over the nop (taken: 1 + refill 2).
      {"branch taken", flash0, {0x4289, 0xD000, 0xBF00}, 4},
      // cmp r1, r1; it ne; bxne lr: not taken, so no refill: 1 + 0 + 1.
      {"branch under IT not taken", flash0, {0x4289, 0xBF18, 0x4770}, 2},
      // tbb [pc, r3] with r3 = 0, its table (one entry: 1) after it: 3 + refill 2.
      {"table branch", flash0, {0xE8DF, 0xF003, 0x0001}, 5},
      // movs r3, #4; loop: subs r3, #1; bne loop. 1 + 4 x 2 + 3 refills of 2.
      {"loop, flash at 0 wait states", flash0, {0x2304, 0x3B01, 0xD1FD}, 15},
      // The same: each refill waits 2 more for the flash.
      {"loop, flash at LATENCY 2", flash2, {0x2304, 0x3B01, 0xD1FD}, 21},
      // The same from SRAM: each refill's fetch over the system bus takes one more.
      {"loop, SRAM", sram, {0x2304, 0x3B01, 0xD1FD}, 18},
      // 8 x adds: without prefetch each 8-byte line waits 2; the body's block spans two
      // lines more than the baseline's.
      {"LATENCY 2 without prefetch", flash2NoPrefetch, std::vector<uint16_t>(8, 0x3101), 12},
      // movs r3, #4; loop: str r1, [r4] (1 + APB2 write 1); subs; bne. 1 + 4 x 4 + 3 x 2.
      {"GPIO write loop", flash0, {0x2304, 0x6021, 0x3B01, 0xD1FC}, 23},
      // The same with APB2 at half the core clock: each write waits 2.
      {"GPIO write loop, APB2 at HCLK/2", apb2Half, {0x2304, 0x6021, 0x3B01, 0xD1FC}, 27},
      // ldr.w r1, [r4, #-8] (GPIOA_IDR): 2 + APB2 read 3.
      {"GPIO read", flash0, {0xF854, 0x1C08}, 5},
      // The same at HCLK/2: 2 + 5.
      {"GPIO read, APB2 at HCLK/2", apb2Half, {0xF854, 0x1C08}, 7},
      // ldr r1, [r2] (RCC_APB2ENR, on AHB): 2 + 1.
      {"AHB read", flash0, {0x6811}, 3},
      // str r1, [r2] pends IRQ 37 (1); entry 12; the handler's bx lr 1; the return unstacks
      // 8 and refills 2 at the tail, which is not counted twice.
      {"interrupt entry and return", irq, {0x6011}, 24},
  };
  for (const Case& c : cases) {
    std::string fault;
    const uint32_t baseline = Measure(c.config, {}, fault);
    const uint32_t measured = Measure(c.config, c.body, fault);
    EXPECT_EQ(fault, "") << c.what;
    EXPECT_EQ(measured - baseline, c.cycles) << c.what;
  }
}

}  // namespace
}  // namespace q9::sim
