// From reset (or the ROM bootloader's Go) to main: clocks first, then RAM.
#include <stdint.h>

#include "flashtool/clock.h"

extern "C" {
// Provided by flashtool.ld.
extern uint32_t _sidata[];
extern uint32_t _sdata[];
extern uint32_t _edata[];
extern uint32_t _sbss[];
extern uint32_t _ebss[];

int main();
[[noreturn]] void StartUp();
[[noreturn]] void ResetHandler();
}

// The stack pointer is taken afresh from the link rather than trusted from
// whoever jumped here.
extern "C" __attribute__((naked)) void ResetHandler() {
  asm volatile(
      "movw r0, #:lower16:_estack\n"
      "movt r0, #:upper16:_estack\n"
      "mov sp, r0\n"
      "b StartUp\n");
}

// The compiler may clear a local array by calling memset; there is no C library to supply it.
// (-fno-tree-loop-distribute-patterns keeps this loop from turning into a call to itself.)
extern "C" __attribute__((used)) void* memset(void* to, int value, unsigned int n) {
  auto* bytes = static_cast<uint8_t*>(to);
  while (n-- != 0) *bytes++ = static_cast<uint8_t>(value);
  return to;
}

extern "C" __attribute__((used)) void StartUp() {
  ft::SetSystemClock();
  const uint32_t* from = _sidata;
  for (uint32_t* to = _sdata; to < _edata; ++to, ++from) *to = *from;
  for (uint32_t* to = _sbss; to < _ebss; ++to) *to = 0;
  main();
  for (;;) {
  }
}
