/*
 * Changes one pin's mode by read-modify-write of its port's configuration register, so concurrent
 * changes to that register could be lost.
 */
#include "flashtool/pins.h"

namespace ft {

void SetPinMode(Pin pin, uint32_t mode) {
  GpioPort& port = PortOf(pin);
  const uint32_t bit = pin & 0xF;
  Reg& config = bit < 8 ? port.CRL : port.CRH;
  // Bit 10, for example, lies in CRH at shift 8.
  const uint32_t shift = (bit & 7) * 4;
  config = (config & ~(0xFu << shift)) | (mode << shift);
}

void MakePullUpInput(Pin pin) {
  SetPinMode(pin, kPinInputPull);
  PinHigh(pin);  // ODR 1 selects the pull-up
}

}  // namespace ft
