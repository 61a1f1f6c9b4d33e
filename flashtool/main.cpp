// Start-up after RAM is ready: ports, debug pins, serial line, chip set, then the
// command loop.
#include "flashtool/chip_sets.h"
#include "flashtool/command_loop.h"
#include "flashtool/cycle_clock.h"
#include "flashtool/pins.h"
#include "flashtool/registers.h"
#include "flashtool/usart.h"

namespace ft {
namespace {

void PortsBegin() {
  rcc::APB2ENR() |= rcc::kApb2Afio | rcc::kApb2GpioAtoG;
  // SWJ_CFG reads back undefined: mask it out before writing.
  afio::MAPR() = (afio::MAPR() & ~afio::kSwjMask) | afio::kSwjAllOff;

  // Levels first, then the mode, so an output never shows a wrong level.
  PinHigh(MakePin(kPortA, 1));
  MakeOutput(MakePin(kPortA, 1));
  MakePullUpInput(MakePin(kPortA, 0));
  MakePullUpInput(MakePin(kPortA, 2));
  MakePullUpInput(MakePin(kPortA, 3));
  PinHigh(MakePin(kPortC, 0));
  MakeOutput(MakePin(kPortC, 0));
  SetPinMode(MakePin(kPortC, 3), kPinInputFloating);
}

}  // namespace
}  // namespace ft

int main() {
  using namespace ft;
  PortsBegin();
  CycleClockBegin();
  UsartBegin();
  SelectChipSet();
  ChipsBegin();
  ChipsDetect();
  ChipsEnd();
  CommandLoop();
}
