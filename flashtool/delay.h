// Busy-wait delays: the flash tool's only time base.
#ifndef Q9_FLASHTOOL_DELAY_H
#define Q9_FLASHTOOL_DELAY_H

#include <stdint.h>

namespace ft {

// One turn of the delay loop is three instructions, six cycles: 12 turns a microsecond at
// 72 MHz, nine times as long on the internal 8 MHz oscillator.
constexpr uint32_t kTurnsPerUs = 12;

// n turns of the delay loop; n = 0 returns at once.
void DelayTurns(uint32_t n);

// n passes of 12000 turns: 1 ms each at 72 MHz.
void DelayMs(uint32_t n);

}  // namespace ft

#endif
