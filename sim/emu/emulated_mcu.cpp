#include "sim/emu/emulated_mcu.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace q9::sim {
namespace {

constexpr uint32_t kExceptionExit = 8;  // unicorn's report of a branch to EXC_RETURN
constexpr uint64_t kMaxCyclesBetweenChecks = 1ull << 30;

std::string Hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

const char* ExceptionName(uint32_t intno) {
  switch (intno) {
    case 1: return "undefined instruction";
    case 2: return "supervisor call";
    case 3: return "prefetch abort";
    case 4: return "data abort";
    case 7: return "breakpoint";
    case 17: return "coprocessor instruction";
    case 18: return "invalid state (branch without the Thumb bit)";
    default: return "CPU exception";
  }
}

}  // namespace

// unicorn's callbacks: blocks count time and give the run loop its chances to act, the
// peripheral ranges go to the bus.
struct EmulatedMcu::Hooks {
  static void Block(uc_engine*, uint64_t address, uint32_t size, void* user) {
    auto& m = *static_cast<EmulatedMcu*>(user);
    const auto addr = static_cast<uint32_t>(address);
    bool selfLoop = false;
    const uint32_t n = m.BlockInstructions(addr, size, selfLoop);
    if (addr == m.skipCountAt_)
      m.skipCountAt_ = 0xFFFFFFFF;  // already counted when the run stopped in front of it
    else
      m.cycles_ += n * kCyclesPerInstruction;
    if (m.cycles_ < m.nextCheck_ && !m.attention_ && !selfLoop) return;
    m.Service(addr);
    if (selfLoop && !m.stopRequested_ && !m.fault_) m.cycles_ = std::max(m.cycles_, m.nextCheck_);
  }
  static void Interrupt(uc_engine*, uint32_t intno, void* user) {
    auto& m = *static_cast<EmulatedMcu*>(user);
    if (intno == kExceptionExit && m.bus_.ActiveException() != 0) {
      m.ReturnFromException();
      return;
    }
    m.RaiseFault(m.CurrentPc(), std::string(ExceptionName(intno)) + " (" + std::to_string(intno) + ")");
    uc_emu_stop(m.uc_);
  }
  static bool Invalid(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* user) {
    auto& m = *static_cast<EmulatedMcu*>(user);
    const char* what = type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT ? "fetch from"
                       : type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT ? "write to"
                                                                                   : "read from";
    m.RaiseFault(m.CurrentPc(), std::string("invalid ") + what + " " + Hex(static_cast<uint32_t>(address)) +
                                    " (" + std::to_string(size) + " bytes)");
    return false;
  }
  static uint64_t Apb2Read(uc_engine*, uint64_t offset, unsigned size, void* user) {
    return static_cast<EmulatedMcu*>(user)->bus_.Apb2Read(static_cast<uint32_t>(offset), size);
  }
  static void Apb2Write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
    static_cast<EmulatedMcu*>(user)->bus_.Apb2Write(static_cast<uint32_t>(offset), size, value);
  }
  static uint64_t AhbRead(uc_engine*, uint64_t offset, unsigned size, void* user) {
    return static_cast<EmulatedMcu*>(user)->bus_.AhbRead(static_cast<uint32_t>(offset), size);
  }
  static void AhbWrite(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
    static_cast<EmulatedMcu*>(user)->bus_.AhbWrite(static_cast<uint32_t>(offset), size, value);
  }
  static uint64_t ScsRead(uc_engine*, uint64_t offset, unsigned size, void* user) {
    return static_cast<EmulatedMcu*>(user)->bus_.ScsRead(static_cast<uint32_t>(offset), size);
  }
  static void ScsWrite(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
    static_cast<EmulatedMcu*>(user)->bus_.ScsWrite(static_cast<uint32_t>(offset), size, value);
  }
};

EmulatedMcu::EmulatedMcu(std::span<uint8_t> flash, const BoardConfig& board, std::span<uint8_t> ram)
    : flash_(flash), board_(board), bus_(board_, *this, board.crystal) {
  if (flash.empty() || flash.size() % 4096 != 0)
    throw std::invalid_argument("MCU flash size must be a non-zero multiple of 4 KiB");
  if (ram.empty()) {
    ownRam_.assign(kRamSize, 0);
    ram = ownRam_;
  }
  if (ram.size() % 4096 != 0) throw std::invalid_argument("MCU RAM size must be a multiple of 4 KiB");
  ram_ = ram;
  blockInfo_.assign(flash.size() / 2, 0);
}

EmulatedMcu::~EmulatedMcu() { DestroyEngine(); }

void EmulatedMcu::DestroyEngine() {
  if (uc_) uc_close(uc_);
  uc_ = nullptr;
}

void EmulatedMcu::CreateEngine() {
  DestroyEngine();
  auto check = [](uc_err err, const char* what) {
    if (err != UC_ERR_OK) throw std::runtime_error(std::string("unicorn: ") + what + ": " + uc_strerror(err));
  };
  check(uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc_), "open");
  check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M3), "cpu model");
  check(uc_mem_map_ptr(uc_, kFlashBase, flash_.size(), UC_PROT_READ | UC_PROT_EXEC, flash_.data()), "flash");
  check(uc_mem_map_ptr(uc_, 0, flash_.size(), UC_PROT_READ | UC_PROT_EXEC, flash_.data()), "flash alias");
  check(uc_mem_map_ptr(uc_, kRamBase, ram_.size(), UC_PROT_ALL, ram_.data()), "RAM");
  check(uc_mmio_map(uc_, McuBus::kApb2Base, McuBus::kApb2Size, Hooks::Apb2Read, this, Hooks::Apb2Write, this),
        "APB2");
  check(uc_mmio_map(uc_, McuBus::kAhbBase, McuBus::kAhbSize, Hooks::AhbRead, this, Hooks::AhbWrite, this), "AHB");
  check(uc_mmio_map(uc_, McuBus::kScsBase, McuBus::kScsSize, Hooks::ScsRead, this, Hooks::ScsWrite, this), "SCS");
  uc_hook h;
  check(uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(Hooks::Block), this, 1, 0), "block hook");
  check(uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(Hooks::Interrupt), this, 1, 0), "intr hook");
  check(uc_hook_add(uc_, &h, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(Hooks::Invalid), this, 1, 0),
        "memory hook");
}

void EmulatedMcu::Start(SimTime now, uint32_t vectorBase) {
  CreateEngine();
  std::fill(blockInfo_.begin(), blockInfo_.end(), 0);
  fault_.reset();
  cycles_ = cyclesBase_ = 0;
  timeBase_ = now;
  bus_.Reset(now);
  rxQueue_.clear();
  hclk_ = bus_.Clocks().Hclk();
  pclk2_ = bus_.Clocks().Pclk2();
  stopRequested_ = byteSent_ = false;
  skipCountAt_ = 0xFFFFFFFF;
  running_ = true;
  // SP from the first word, PC from the second: the reset vectors, or those Go was given.
  uint32_t vectors[2] = {0, 0};
  if (uc_mem_read(uc_, vectorBase, vectors, sizeof vectors) != UC_ERR_OK) {
    RaiseFault(vectorBase, "no vector table at " + Hex(vectorBase));
    running_ = false;
    return;
  }
  uc_reg_write(uc_, UC_ARM_REG_SP, &vectors[0]);
  if ((vectors[1] & 1) == 0) {
    RaiseFault(vectors[1], "reset vector " + Hex(vectors[1]) + " lacks the Thumb bit");
    running_ = false;
    return;
  }
  pc_ = vectors[1] & ~1u;
}

void EmulatedMcu::Stop() {
  running_ = false;
  DestroyEngine();
  bus_.Reset(Now());  // in reset every pin floats
  rxQueue_.clear();
}

void EmulatedMcu::PowerLost(SimTime now) {
  Stop();
  board_.PowerLost(now);
}

void EmulatedMcu::ReceiveByte(const WireByte& byte) {
  if (!running_) return;  // a USART held in reset hears nothing
  auto it = std::upper_bound(rxQueue_.begin(), rxQueue_.end(), byte,
                             [](const WireByte& a, const WireByte& b) { return a.time < b.time; });
  rxQueue_.insert(it, byte);
}

void EmulatedMcu::FlashChanged() {
  std::fill(blockInfo_.begin(), blockInfo_.end(), 0);
  if (!uc_) return;
  uc_ctl_remove_cache(uc_, kFlashBase, kFlashBase + flash_.size());
  uc_ctl_remove_cache(uc_, 0, flash_.size());
}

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
void EmulatedMcu::Service(uint32_t address) {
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
    usart.Deliver(rxQueue_.front(), pclk2_);
    rxQueue_.pop_front();
  }
  if (auto done = usart.TxDoneAt(); done && *done <= now) {
    out_->push_back(usart.FinishTx(pclk2_));
    byteSent_ = true;
  }
  bus_.UpdateIrqLines();

  bool selfLoop = false;
  BlockInstructions(address, 2, selfLoop);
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

void EmulatedMcu::RaiseFault(uint32_t pc, std::string message) {
  if (!fault_) fault_ = McuFault{pc, std::move(message)};
  attention_ = true;
}

uint32_t EmulatedMcu::CurrentPc() const {
  uint32_t pc = 0;
  if (uc_) uc_reg_read(uc_, UC_ARM_REG_PC, &pc);
  return pc;
}

uint32_t EmulatedMcu::Ipsr() const {
  uint32_t xpsr = 0;
  uc_reg_read(uc_, UC_ARM_REG_XPSR, &xpsr);
  return xpsr & 0x1FF;
}

// Instructions in a translated block, counted once per block of flash and cached; code in
// RAM is counted each time.
uint32_t EmulatedMcu::BlockInstructions(uint32_t address, uint32_t size, bool& selfLoop) {
  const uint8_t* code = nullptr;
  uint32_t offset = 0;
  uint8_t local[64];
  if (address >= kFlashBase && address - kFlashBase + size <= flash_.size()) {
    offset = address - kFlashBase;
    code = flash_.data() + offset;
  } else if (address + size <= flash_.size()) {
    offset = address;
    code = flash_.data() + offset;
  }
  uint32_t* cached = code ? &blockInfo_[offset / 2] : nullptr;
  if (cached && *cached && (*cached >> 16) == size) {
    selfLoop = (*cached & 0x8000) != 0;
    return *cached & 0x7FFF;
  }
  if (!code) {
    const uint32_t n = std::min<uint32_t>(size, sizeof local);
    if (!uc_ || uc_mem_read(uc_, address, local, n) != UC_ERR_OK) return size / 2;
    code = local;
    size = n;
  }
  uint32_t count = 0;
  for (uint32_t i = 0; i + 2 <= size; ++count) {
    const uint32_t hw = code[i] | code[i + 1] << 8;
    i += (hw >> 11) >= 0x1D ? 4 : 2;  // 32-bit Thumb-2 encodings start 0b11101/0b11110/0b11111
  }
  const uint32_t first = size >= 2 ? (code[0] | code[1] << 8) : 0;
  selfLoop = size == 2 && first == 0xE7FE;  // b .
  if (cached) *cached = size << 16 | (selfLoop ? 0x8000u : 0u) | std::min<uint32_t>(count, 0x7FFF);
  return count;
}

bool EmulatedMcu::ReadMemory(uint32_t address, void* out, size_t size) const {
  if (address < flash_.size() && address + size <= flash_.size()) {  // the boot alias
    std::memcpy(out, flash_.data() + address, size);
    return true;
  }
  if (address >= kRamBase && address - kRamBase + size <= ram_.size()) {
    std::memcpy(out, ram_.data() + (address - kRamBase), size);
    return true;
  }
  if (address >= kFlashBase && address - kFlashBase + size <= flash_.size()) {
    std::memcpy(out, flash_.data() + (address - kFlashBase), size);
    return true;
  }
  return uc_ && uc_mem_read(uc_, address, out, size) == UC_ERR_OK;
}

}  // namespace q9::sim
