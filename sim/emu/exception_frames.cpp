// Exception entry and return of the emulated Cortex-M3. unicorn has no NVIC: the core pushes
// and pops the eight-word frame itself, with the bus's NVIC deciding which IRQ is taken.
#include <unicorn/unicorn.h>

#include <cstdio>
#include <cstring>

#include "sim/emu/emulated_mcu.h"

namespace q9::sim {
namespace {

constexpr uint32_t kExcReturnThreadMsp = 0xFFFFFFF9;
// Cortex-M3 TRM: 12 cycles from the interrupt to the handler's first instruction (stacking,
// the vector fetch and the refill); the return unstacks eight words as a POP would, then
// refills at the interrupted code.
constexpr uint64_t kEntryCycles = 12, kUnstackCycles = 8;
constexpr int kFrameRegs[6] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,
                               UC_ARM_REG_R3, UC_ARM_REG_R12, UC_ARM_REG_LR};

std::string Hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

}  // namespace

bool EmulatedMcu::TryEnterException(uint32_t returnAddress) {
  if (bus_.ActiveException() != 0) return false;
  const uint64_t ready = bus_.ReadyIrqs();
  if (!ready) return false;
  uint32_t primask = 0;
  uc_reg_read(uc_, UC_ARM_REG_PRIMASK, &primask);
  if (primask & 1) {
    attention_ = true;  // look again once interrupts are unmasked
    return false;
  }
  const unsigned irq = static_cast<unsigned>(__builtin_ctzll(ready));
  const uint32_t exception = 16 + irq;
  uint32_t vector = 0;
  if (!ReadMemory(bus_.Vtor() + 4 * exception, &vector, 4)) {
    RaiseFault(returnAddress, "no vector for exception " + std::to_string(exception));
    return false;
  }
  uint32_t r[8];
  for (int i = 0; i < 6; ++i) uc_reg_read(uc_, kFrameRegs[i], &r[i]);
  uint32_t xpsr = 0, sp = 0;
  uc_reg_read(uc_, UC_ARM_REG_XPSR, &xpsr);
  uc_reg_read(uc_, UC_ARM_REG_SP, &sp);
  r[6] = returnAddress & ~1u;
  r[7] = xpsr | (1u << 24);
  if (sp & 4) {  // the frame is 8-byte aligned; bit 9 of the stacked xPSR records the pad
    sp -= 4;
    r[7] |= 1u << 9;
  }
  sp -= 32;
  // The frame goes straight into the RAM buffer: the stack holds no code to invalidate.
  if (sp < kRamBase || sp - kRamBase + sizeof r > ram_.size()) {
    RaiseFault(returnAddress, "stack overflow on exception entry (SP " + Hex(sp) + ")");
    return false;
  }
  std::memcpy(ram_.data() + (sp - kRamBase), r, sizeof r);
  const uint32_t lr = kExcReturnThreadMsp;
  const uint32_t newXpsr = (xpsr & ~0x1FFu) | exception | (1u << 24);
  const uint32_t pc = vector | 1u;
  uc_reg_write(uc_, UC_ARM_REG_SP, &sp);
  uc_reg_write(uc_, UC_ARM_REG_LR, &lr);
  uc_reg_write(uc_, UC_ARM_REG_XPSR, &newXpsr);
  uc_reg_write(uc_, UC_ARM_REG_IPSR, &exception);
  uc_reg_write(uc_, UC_ARM_REG_PC, &pc);
  bus_.TakeIrq(irq);
  bus_.SetActiveException(exception);
  // The block at the return address was counted as the core reached it: it is not counted
  // again when it runs after the handler.
  skipCountAt_ = returnAddress;
  cycles_ += kEntryCycles;
  blockEnd_ = vector & ~1u;  // the handler's first fetch is in the 12 cycles
  refillNext_ = false;
  return true;
}

void EmulatedMcu::ReturnFromException() {
  uint32_t sp = 0;
  uc_reg_read(uc_, UC_ARM_REG_SP, &sp);
  uint32_t r[8];
  if (sp < kRamBase || sp - kRamBase + sizeof r > ram_.size()) {
    RaiseFault(CurrentPc(), "exception return with SP " + Hex(sp));
    uc_emu_stop(uc_);
    return;
  }
  std::memcpy(r, ram_.data() + (sp - kRamBase), sizeof r);
  for (int i = 0; i < 6; ++i) uc_reg_write(uc_, kFrameRegs[i], &r[i]);
  sp += 32 + ((r[7] & (1u << 9)) ? 4 : 0);
  const uint32_t xpsr = r[7] & ~(1u << 9);
  const uint32_t ipsr = xpsr & 0x1FF;
  const uint32_t pc = r[6] | 1u;
  uc_reg_write(uc_, UC_ARM_REG_SP, &sp);
  uc_reg_write(uc_, UC_ARM_REG_XPSR, &xpsr);
  uc_reg_write(uc_, UC_ARM_REG_IPSR, &ipsr);
  uc_reg_write(uc_, UC_ARM_REG_PC, &pc);
  bus_.SetActiveException(0);
  cycles_ += kUnstackCycles + RefillCycles(r[6]);
  bus_.UpdateIrqLines();  // a line still high pends again
  attention_ = true;
}

}  // namespace q9::sim
