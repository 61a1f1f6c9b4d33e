// Pins of the general-purpose ports, named by port and bit in one byte.
#ifndef Q9_FLASHTOOL_PINS_H
#define Q9_FLASHTOOL_PINS_H

#include <stdint.h>

#include "flashtool/registers.h"

namespace ft {

enum Port : uint8_t { kPortA, kPortB, kPortC, kPortD, kPortE, kPortF, kPortG };

// High nibble: port, low nibble: bit.
using Pin = uint8_t;
constexpr Pin MakePin(Port port, uint8_t bit) { return static_cast<Pin>((port << 4) | bit); }
inline GpioPort& PortOf(Pin pin) { return Gpio(pin >> 4); }
constexpr uint32_t MaskOf(Pin pin) { return 1u << (pin & 0xF); }

// Writes the pin's four-bit configuration, leaving the port's other pins alone.
void SetPinMode(Pin pin, uint32_t mode);

inline void PinHigh(Pin pin) { PortOf(pin).BSRR = MaskOf(pin); }
inline void PinLow(Pin pin) { PortOf(pin).BRR = MaskOf(pin); }

// Push-pull output at 50 MHz, at the level the pin was last given.
inline void MakeOutput(Pin pin) { SetPinMode(pin, kPinOutput50MHz); }
// Input with the pull-up on.
void MakePullUpInput(Pin pin);

}  // namespace ft

#endif
