// Clock tree: 72 MHz from the 8 MHz crystal through the PLL, or the internal
// 8 MHz oscillator when no crystal starts.
#ifndef Q9_FLASHTOOL_CLOCK_H
#define Q9_FLASHTOOL_CLOCK_H

#include <stdint.h>

namespace ft {

// Runs before RAM is initialised: touches registers only.
void SetSystemClock();

// Frequencies as the clock registers report them now.
uint32_t CoreClockHz();
uint32_t Apb2ClockHz();

}  // namespace ft

#endif
