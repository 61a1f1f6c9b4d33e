// The emulated core's run loop and virtual time: it runs in stretches up to the next thing
// due (a byte arriving, the USART finishing a byte, the caller's limit), and at each block
// boundary that is due it delivers, finishes, takes interrupts and stops where asked.
#include <unicorn/unicorn.h>

#include <algorithm>

#include "sim/emu/emulated_mcu.h"

namespace q9::sim {
namespace {

constexpr uint64_t kMaxCyclesBetweenChecks = 1ull << 30;

}  // namespace

// ---- Virtual time ----

SimTime EmulatedMcu::Now() const {
  return timeBase_ + (cycles_ - cyclesBase_) * 1'000'000'000ull / hclk_;
}

void EmulatedMcu::Rebase() {
  timeBase_ = Now();
  cyclesBase_ = cycles_;
}

uint64_t EmulatedMcu::CyclesAt(SimTime t) const {
  if (t <= timeBase_) return cyclesBase_;
  const long double delta = static_cast<long double>(t - timeBase_) * hclk_ / 1e9L;
  return cyclesBase_ + static_cast<uint64_t>(delta) + 1;
}

void EmulatedMcu::ClocksChanged() {
  const Rcc& rcc = bus_.Clocks();
  memory_ = MemoryTiming::Of(rcc);  // the wait states may have changed alone
  if (rcc.Hclk() == hclk_ && rcc.Pclk2() == pclk2_) return;
  Rebase();
  hclk_ = rcc.Hclk();
  pclk2_ = rcc.Pclk2();
  attention_ = true;  // event times in cycles move with the clock
}

// ---- Run control ----

void EmulatedMcu::ScheduleCheck() {
  uint64_t next = std::min(cycles_ + kMaxCyclesBetweenChecks, CyclesAt(until_));
  if (!rxQueue_.empty()) next = std::min(next, CyclesAt(rxQueue_.front().time));
  if (auto done = bus_.Usart1().TxDoneAt()) next = std::min(next, CyclesAt(*done));
  nextCheck_ = next;
}

SimTime EmulatedMcu::RunUntil(SimTime until, std::vector<WireByte>& out) {
  if (!running_) return until;
  until_ = until;
  out_ = &out;
  byteSent_ = false;
  for (;;) {
    stopRequested_ = false;
    attention_ = true;  // the first block takes care of what is due
    ScheduleCheck();
    const uc_err err = uc_emu_start(uc_, pc_ | 1u, 0xFFFFFFFFull, 0, 0);
    if (err == UC_ERR_INSN_INVALID && !fault_) RaiseFault(CurrentPc(), "undefined instruction");
    if (err != UC_ERR_OK && !fault_) RaiseFault(CurrentPc(), std::string("emulation failed: ") + uc_strerror(err));
    if (fault_) {
      running_ = false;
      return until;
    }
    if (stopRequested_) {
      pc_ = resumePc_;
      return byteSent_ ? std::min(Now(), until) : until;
    }
    // The core stopped by itself (WFI): it sleeps until the next thing happens.
    pc_ = CurrentPc();
    cycles_ = std::max(cycles_, nextCheck_);
  }
}

// At a block boundary: deliver what has arrived, finish what the USART sent, take a
// pending interrupt, and stop where the caller asked to.
void EmulatedMcu::Service(uint32_t address, bool selfLoop) {
  attention_ = false;
  if (!fault_) {
    if (const auto problem = bus_.Clocks().FlashLatencyProblem()) RaiseFault(address, *problem);
  }
  if (fault_) {
    uc_emu_stop(uc_);
    stopRequested_ = true;
    return;
  }
  Rebase();
  const SimTime now = Now();
  Usart& usart = bus_.Usart1();
  while (!rxQueue_.empty() && rxQueue_.front().time <= now) {
    bus_.DeliverRx(rxQueue_.front(), pclk2_);
    rxQueue_.pop_front();
  }
  if (auto done = usart.TxDoneAt(); done && *done <= now) {
    out_->push_back(usart.FinishTx(pclk2_));
    byteSent_ = true;
  }
  bus_.UpdateIrqLines();

  if (selfLoop) {
    const uint32_t ipsr = Ipsr();
    uint32_t primask = 0;
    uc_reg_read(uc_, UC_ARM_REG_PRIMASK, &primask);
    if (ipsr != 0 || (primask & 1)) {
      RaiseFault(address, ipsr != 0 ? "endless loop in the handler of exception " + std::to_string(ipsr)
                                    : "endless loop with interrupts masked");
      uc_emu_stop(uc_);
      stopRequested_ = true;
      return;
    }
  }
  if (byteSent_ || now >= until_) {
    uc_emu_stop(uc_);
    stopRequested_ = true;
    resumePc_ = address;
    skipCountAt_ = address;
    return;
  }
  TryEnterException(address);
  ScheduleCheck();
}

// ---- Block timing ----

const BlockTiming& EmulatedMcu::TimingOf(uint32_t address, uint32_t size) {
  if (const BlockTiming* t = timings_.Find(address, size)) return *t;
  uint8_t code[64];
  const uint32_t n = std::min<uint32_t>(size, sizeof code);
  outside_ = uc_ && uc_mem_read(uc_, address, code, n) == UC_ERR_OK ? TimeBlock(code, n) : BlockTiming{static_cast<uint16_t>(size / 2), static_cast<uint16_t>(size / 2)};
  return outside_;
}

bool EmulatedMcu::InFlash(uint32_t address) const {
  return address < flash_.size() || (address >= kFlashBase && address - kFlashBase < flash_.size());
}

uint64_t EmulatedMcu::RefillCycles(uint32_t address) const {
  if (InFlash(address)) return timing::kRefill + memory_.flashRefill;
  if (address >= kRamBase) return timing::kRefill + memory_.sramRefill;  // fetched over the system bus
  return timing::kRefill;
}

uint64_t EmulatedMcu::BlockCycles(uint32_t address, uint32_t size, const BlockTiming& timing, bool refill) const {
  uint64_t cycles = timing.cycles;
  if (InFlash(address)) cycles += uint64_t{memory_.flashPer8Bytes} * ((size + 7) / 8);
  if (refill) cycles += RefillCycles(address);
  return cycles;
}

// A block is entered through a refill when the one before ended in a branch always taken,
// or when it does not start where the one before ended: a conditional branch was taken (or
// an exception came in). So a conditional branch costs its refill exactly when taken.
bool EmulatedMcu::EnterBlock(uint32_t address, uint32_t size, bool counted) {
  const BlockTiming& timing = TimingOf(address, size);
  if (!counted) {
    cycles_ += BlockCycles(address, size, timing, refillNext_ || address != blockEnd_);
    instructions_ += timing.instructions;
  }
  blockEnd_ = address + size;
  refillNext_ = timing.alwaysBranches;
  return timing.selfLoop;
}

// A delay loop spins in place without touching anything but its two registers: the turns
// it would run before the next thing due are counted in one go (the same cycles, the same
// registers at its end), which keeps an MCU that waits from costing the host a core.
void EmulatedMcu::SkipDelayTurns(uint32_t address) {
  uint8_t code[6];
  if (address >= kFlashBase && address - kFlashBase + sizeof code <= flash_.size())
    std::copy_n(flash_.data() + (address - kFlashBase), sizeof code, code);
  else if (address >= kRamBase && address - kRamBase + sizeof code <= ram_.size())
    std::copy_n(ram_.data() + (address - kRamBase), sizeof code, code);
  else
    return;
  const uint32_t mov = code[0] | code[1] << 8, subs = code[2] | code[3] << 8, bne = code[4] | code[5] << 8;
  // mov rC, rN (low registers); subs rN, rC, #1; bne back to the mov (offset -8).
  if ((mov & 0xFFC0) != 0x4600 || (subs & 0xFFC0) != 0x1E40 || bne != 0xD1FC) return;
  const unsigned copy = mov & 7, count = (mov >> 3) & 7;
  if ((subs & 7) != count || ((subs >> 3) & 7) != copy || copy == count) return;
  static constexpr int kLowRegisters[8] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3,
                                           UC_ARM_REG_R4, UC_ARM_REG_R5, UC_ARM_REG_R6, UC_ARM_REG_R7};
  uint32_t turns = 0;
  if (uc_reg_read(uc_, kLowRegisters[count], &turns) != UC_ERR_OK || turns < 2) return;
  // Each turn ends in the taken bne: the block and its refill.
  const uint64_t turnCycles = BlockCycles(address, sizeof code, TimingOf(address, sizeof code), true);
  const uint64_t skip = std::min<uint64_t>(turns - 1, (nextCheck_ - cycles_) / turnCycles);
  if (skip == 0) return;
  const auto left = static_cast<uint32_t>(turns - skip);
  if (uc_reg_write(uc_, kLowRegisters[count], &left) != UC_ERR_OK) return;
  cycles_ += skip * turnCycles;
  instructions_ += skip * 3;
}

}  // namespace q9::sim
