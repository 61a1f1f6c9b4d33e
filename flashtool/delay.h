// Busy-wait delay: the flash tool's only time base.
#ifndef Q9_FLASHTOOL_DELAY_H
#define Q9_FLASHTOOL_DELAY_H

#include <stdint.h>

namespace ft {

// n passes of 12000 turns of a three-instruction loop: 1 ms each at 72 MHz,
// nine times as long on the internal 8 MHz oscillator.
void DelayMs(uint32_t n);

}  // namespace ft

#endif
