// The vector table at 0x08000000: STM32F10x numbering, 16 system slots and 43
// device interrupts. USART1 receive is the only interrupt ever enabled.
#include <stdint.h>

#include "flashtool/usart.h"

extern "C" {
extern uint32_t _estack[];
void ResetHandler();

// A fault ends here; only a reset brings the flash tool back.
void FaultHandler() {
  for (;;) {
  }
}

// Any device interrupt other than USART1, which nothing enables.
void DefaultHandler() {
  for (;;) {
  }
}
}

namespace {

using Vector = void (*)();
constexpr int kSystemSlots = 16;
constexpr int kDeviceSlots = 43;
constexpr int kUsart1Slot = kSystemSlots + 37;

struct VectorTable {
  uint32_t* initialStack;
  Vector slots[kSystemSlots + kDeviceSlots - 1];
};

constexpr VectorTable MakeTable() {
  VectorTable table{_estack, {}};
  auto slot = [&table](int n) -> Vector& { return table.slots[n - 1]; };
  slot(1) = ResetHandler;
  for (int n = 2; n <= 6; ++n) slot(n) = FaultHandler;  // NMI .. UsageFault
  slot(11) = FaultHandler;                              // SVCall
  slot(12) = FaultHandler;                              // DebugMonitor
  slot(14) = FaultHandler;                              // PendSV
  slot(15) = FaultHandler;                              // SysTick
  for (int n = kSystemSlots; n < kSystemSlots + kDeviceSlots; ++n) slot(n) = DefaultHandler;
  slot(kUsart1Slot) = ReceiveInterrupt;
  return table;
}

}  // namespace

__attribute__((section(".isr_vector"), used)) constinit const VectorTable kVectorTable = MakeTable();
