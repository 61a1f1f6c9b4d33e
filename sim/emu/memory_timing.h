#pragma once
// What the memories and buses around the Cortex-M3 add to the core's own cycles, at the
// clocks and flash wait states the program set up. First-order figures:
// - A taken branch refills the pipeline: P = 2 cycles (thumb_timing.h), plus the memory's
//   share of the first fetch. From flash that is the ACR LATENCY: with the prefetch buffer
//   on, sequential fetches of the 64-bit flash lines hide the wait states, a refill does not
//   (STM32F10x reference manual RM0008, "Embedded flash memory"). Without prefetch every
//   line costs them: LATENCY per 8 bytes fetched besides.
// - Code in SRAM is fetched over the system bus, which registers instruction fetches: each
//   takes two cycles and fetches cannot go back to back (Cortex-M3 TRM, "System
//   interface"). Sequential 16-bit code still runs at one instruction a cycle out of the
//   fetch buffer; the refill pays one cycle more.
// - Each access to a peripheral waits for its bus. APB2 (GPIO, AFIO, USART1): an APB
//   transfer is two PCLK2 cycles (setup and access), plus one HCLK cycle through the
//   AHB-to-APB bridge; a write waits only for the bridge to take it (the core's write
//   buffer hides the access phase), one PCLK2 cycle. AHB peripherals (DMA, RCC, the flash
//   interface, CRC) answer in one wait cycle on a read, none on a write. The core's own
//   NVIC, SCB and DWT cost nothing extra.
#include <cstdint>

#include "sim/emu/rcc.h"

namespace q9::sim {

struct MemoryTiming {
  uint32_t flashRefill = 0;          // cycles added to a refill from flash
  uint32_t flashPer8Bytes = 0;       // cycles per 8 bytes of flash fetched (prefetch off)
  uint32_t sramRefill = 1;           // cycles added to a refill from SRAM
  uint32_t apbRead = 3, apbWrite = 1;
  uint32_t ahbRead = 1, ahbWrite = 0;

  static MemoryTiming Of(const Rcc& rcc);
};

}  // namespace q9::sim
