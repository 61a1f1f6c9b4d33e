#include "flashtool/delay.h"

namespace ft {

void DelayTurns(uint32_t n) {
  if (n == 0) return;
  uint32_t copy;
  // Written out so that the loop stays copy, decrement, branch whatever the optimiser
  // does: virtual and real time both rest on its length.
  asm volatile(
      "1: mov %[copy], %[count]\n"
      "   subs %[count], %[copy], #1\n"
      "   bne 1b\n"
      : [count] "+l"(n), [copy] "=&l"(copy)
      :
      : "cc");
}

void DelayMs(uint32_t n) {
  for (; n != 0; --n) DelayTurns(1000 * kTurnsPerUs);
}

}  // namespace ft
