#include "sim/emu/emulated_mcu.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace q9::sim {
namespace {

constexpr uint32_t kApb2Base = 0x40010000, kApb2Size = 0x4000;
constexpr uint32_t kAhbBase = 0x40021000, kAhbSize = 0x2000;  // RCC, then the flash interface
constexpr uint32_t kScsBase = 0xE000E000, kScsSize = 0x1000;
constexpr uint32_t kAfio = 0x40010000, kGpioA = 0x40010800, kUsart1 = 0x40013800;
constexpr uint32_t kExcReturnThreadMsp = 0xFFFFFFF9;
constexpr uint32_t kExceptionExit = 8;  // unicorn's report of a branch to EXC_RETURN
constexpr uint64_t kMaxCyclesBetweenChecks = 1ull << 30;

std::string Hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}


uint32_t SizeMask(unsigned size) { return size >= 4 ? 0xFFFFFFFFu : (1u << (size * 8)) - 1; }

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
    if (intno == kExceptionExit && m.activeException_ != 0) {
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
    return static_cast<EmulatedMcu*>(user)->PeripheralRead(kApb2Base + static_cast<uint32_t>(offset), size);
  }
  static void Apb2Write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
    static_cast<EmulatedMcu*>(user)->PeripheralWrite(kApb2Base + static_cast<uint32_t>(offset), size, value);
  }
  static uint64_t AhbRead(uc_engine*, uint64_t offset, unsigned size, void* user) {
    return static_cast<EmulatedMcu*>(user)->AhbRead(static_cast<uint32_t>(offset), size);
  }
  static void AhbWrite(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
    static_cast<EmulatedMcu*>(user)->AhbWrite(static_cast<uint32_t>(offset), size, value);
  }
  static uint64_t ScsRead(uc_engine*, uint64_t offset, unsigned size, void* user) {
    return static_cast<EmulatedMcu*>(user)->ScsRead(static_cast<uint32_t>(offset), size);
  }
  static void ScsWrite(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
    static_cast<EmulatedMcu*>(user)->ScsWrite(static_cast<uint32_t>(offset), size, value);
  }
};

EmulatedMcu::EmulatedMcu(std::span<uint8_t> flash, const BoardConfig& board)
    : flash_(flash), ram_(kRamSize), board_(board), rcc_(board.crystal) {
  if (flash.empty() || flash.size() % 4096 != 0)
    throw std::invalid_argument("MCU flash size must be a non-zero multiple of 4 KiB");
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
  check(uc_mem_map_ptr(uc_, kRamBase, kRamSize, UC_PROT_ALL, ram_.data()), "RAM");
  check(uc_mmio_map(uc_, kApb2Base, kApb2Size, Hooks::Apb2Read, this, Hooks::Apb2Write, this), "APB2");
  check(uc_mmio_map(uc_, kAhbBase, kAhbSize, Hooks::AhbRead, this, Hooks::AhbWrite, this), "AHB");
  check(uc_mmio_map(uc_, kScsBase, kScsSize, Hooks::ScsRead, this, Hooks::ScsWrite, this), "SCS");
  uc_hook h;
  check(uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(Hooks::Block), this, 1, 0), "block hook");
  check(uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(Hooks::Interrupt), this, 1, 0), "intr hook");
  check(uc_hook_add(uc_, &h, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(Hooks::Invalid), this, 1, 0),
        "memory hook");
}

void EmulatedMcu::ResetPeripherals(SimTime now) {
  gpio_.Reset();
  rcc_.Reset();
  usart_.Reset();
  afioMapr_ = 0;
  nvicEnabled_ = nvicPending_ = 0;
  activeException_ = 0;
  vtor_ = 0;
  rxQueue_.clear();
  board_.AllChanged(gpio_, now);
}

void EmulatedMcu::Start(SimTime now, uint32_t vectorBase) {
  CreateEngine();
  std::fill(ram_.begin(), ram_.end(), 0);
  std::fill(blockInfo_.begin(), blockInfo_.end(), 0);
  fault_.reset();
  cycles_ = cyclesBase_ = 0;
  timeBase_ = now;
  ResetPeripherals(now);
  hclk_ = rcc_.Hclk();
  pclk2_ = rcc_.Pclk2();
  stopRequested_ = byteSent_ = false;
  skipCountAt_ = 0xFFFFFFFF;
  running_ = true;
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
  ResetPeripherals(Now());  // in reset every pin floats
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

void EmulatedMcu::ScheduleCheck() {
  uint64_t next = std::min(cycles_ + kMaxCyclesBetweenChecks, CyclesAt(until_));
  if (!rxQueue_.empty()) next = std::min(next, CyclesAt(rxQueue_.front().time));
  if (auto done = usart_.TxDoneAt()) next = std::min(next, CyclesAt(*done));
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

void EmulatedMcu::Service(uint32_t address) {
  attention_ = false;
  if (!fault_) {
    if (const auto problem = rcc_.FlashLatencyProblem()) RaiseFault(address, *problem);
  }
  if (fault_) {
    uc_emu_stop(uc_);
    stopRequested_ = true;
    return;
  }
  Rebase();
  const SimTime now = Now();
  while (!rxQueue_.empty() && rxQueue_.front().time <= now) {
    usart_.Deliver(rxQueue_.front(), pclk2_);
    rxQueue_.pop_front();
  }
  if (auto done = usart_.TxDoneAt(); done && *done <= now) {
    out_->push_back(usart_.FinishTx(pclk2_));
    byteSent_ = true;
  }
  UpdateIrqLines();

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

void EmulatedMcu::UpdateIrqLines() {
  if (usart_.IrqLine()) nvicPending_ |= 1ull << kUsart1Irq;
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

bool EmulatedMcu::TryEnterException(uint32_t returnAddress) {
  if (activeException_ != 0) return false;
  const uint64_t ready = nvicPending_ & nvicEnabled_;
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
  if (!ReadMemory(vtor_ + 4 * exception, &vector, 4)) {
    RaiseFault(returnAddress, "no vector for exception " + std::to_string(exception));
    return false;
  }
  uint32_t r[8];
  const int regs[6] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_R12, UC_ARM_REG_LR};
  for (int i = 0; i < 6; ++i) uc_reg_read(uc_, regs[i], &r[i]);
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
  // The frame goes straight into the RAM buffer: no code lives there to invalidate.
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
  nvicPending_ &= ~(1ull << irq);
  activeException_ = exception;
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
  const int regs[6] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_R12, UC_ARM_REG_LR};
  for (int i = 0; i < 6; ++i) uc_reg_write(uc_, regs[i], &r[i]);
  sp += 32 + ((r[7] & (1u << 9)) ? 4 : 0);
  const uint32_t xpsr = r[7] & ~(1u << 9);
  const uint32_t ipsr = xpsr & 0x1FF;
  const uint32_t pc = r[6] | 1u;
  uc_reg_write(uc_, UC_ARM_REG_SP, &sp);
  uc_reg_write(uc_, UC_ARM_REG_XPSR, &xpsr);
  uc_reg_write(uc_, UC_ARM_REG_IPSR, &ipsr);
  uc_reg_write(uc_, UC_ARM_REG_PC, &pc);
  activeException_ = 0;
  UpdateIrqLines();  // a line still high pends again
  attention_ = true;
}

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
  if (!code) {  // code in RAM: count it without caching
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

// ---- Peripherals on APB2: AFIO, GPIO A-G, USART1 ----

uint64_t EmulatedMcu::PeripheralRead(uint32_t address, unsigned size) {
  const uint32_t reg = address & ~3u;
  const unsigned shift = (address & 3) * 8;
  const uint32_t apb2 = rcc_.Apb2Enabled();
  uint32_t value = 0;
  if (reg >= kGpioA && reg < kGpioA + kPortCount * 0x400) {
    const auto port = static_cast<Port>((reg - kGpioA) / 0x400);
    if (apb2 & (1u << (2 + static_cast<unsigned>(port))))
      value = gpio_.Read(port, reg & 0x3FF, board_.DriveOn(port));
  } else if (reg >= kUsart1 && reg < kUsart1 + 0x400) {
    if (apb2 & Rcc::kUsart1En) value = usart_.Read(reg & 0x3FF);
  } else if (reg >= kAfio && reg < kAfio + 0x400) {
    if ((apb2 & Rcc::kAfioEn) && (reg & 0x3FF) == 4) value = afioMapr_ & ~(7u << 24);  // SWJ_CFG reads 0
  } else {
    RaiseFault(CurrentPc(), "read from unmodelled peripheral at " + Hex(address));
  }
  return (value >> shift) & SizeMask(size);
}

void EmulatedMcu::PeripheralWrite(uint32_t address, unsigned size, uint64_t value64) {
  const uint32_t reg = address & ~3u;
  const unsigned shift = (address & 3) * 8;
  const uint32_t mask = SizeMask(size) << shift;
  const uint32_t value = static_cast<uint32_t>(value64 << shift) & mask;
  const uint32_t apb2 = rcc_.Apb2Enabled();
  if (reg >= kGpioA && reg < kGpioA + kPortCount * 0x400) {
    const auto port = static_cast<Port>((reg - kGpioA) / 0x400);
    if (!(apb2 & (1u << (2 + static_cast<unsigned>(port))))) return;  // clock off: ignored
    if (gpio_.Write(port, reg & 0x3FF, value, mask)) board_.PortChanged(gpio_, port, Now());
  } else if (reg >= kUsart1 && reg < kUsart1 + 0x400) {
    if (!(apb2 & Rcc::kUsart1En)) return;
    usart_.Write(reg & 0x3FF, value, mask, Now(), pclk2_);
    attention_ = true;
  } else if (reg >= kAfio && reg < kAfio + 0x400) {
    if ((apb2 & Rcc::kAfioEn) && (reg & 0x3FF) == 4) afioMapr_ = (afioMapr_ & ~mask) | value;
  } else {
    RaiseFault(CurrentPc(), "write to unmodelled peripheral at " + Hex(address));
  }
}

// ---- RCC and the flash interface ----

uint64_t EmulatedMcu::AhbRead(uint32_t offset, unsigned size) {
  const uint32_t reg = offset & ~3u;
  const unsigned shift = (offset & 3) * 8;
  uint32_t value = 0;
  if (reg < 0x400)
    value = rcc_.Read(reg);
  else if (reg == 0x1000)
    value = rcc_.ReadAcr();
  else if (reg < 0x1000 || reg >= 0x1400)
    RaiseFault(CurrentPc(), "read from unmodelled peripheral at " + Hex(kAhbBase + offset));
  return (value >> shift) & SizeMask(size);
}

void EmulatedMcu::AhbWrite(uint32_t offset, unsigned size, uint64_t value64) {
  const uint32_t reg = offset & ~3u;
  const unsigned shift = (offset & 3) * 8;
  const uint32_t mask = SizeMask(size) << shift;
  const uint32_t value = static_cast<uint32_t>(value64 << shift) & mask;
  if (reg < 0x400) {
    rcc_.Write(reg, value, mask);
    ClockChanged();
  } else if (reg == 0x1000) {
    rcc_.WriteAcr(value, mask);
  } else if (reg < 0x1000 || reg >= 0x1400) {
    RaiseFault(CurrentPc(), "write to unmodelled peripheral at " + Hex(kAhbBase + offset));
  }
}

void EmulatedMcu::ClockChanged() {
  if (rcc_.Hclk() == hclk_ && rcc_.Pclk2() == pclk2_) return;
  Rebase();
  hclk_ = rcc_.Hclk();
  pclk2_ = rcc_.Pclk2();
  attention_ = true;  // event times in cycles move with the clock
}

// ---- NVIC and system control block ----

uint64_t EmulatedMcu::ScsRead(uint32_t offset, unsigned size) {
  const uint32_t reg = offset & ~3u;
  const unsigned shift = (offset & 3) * 8;
  uint32_t value = 0;
  auto word = [](uint64_t bits, uint32_t index) { return static_cast<uint32_t>(bits >> (32 * index)); };
  if (reg >= 0x100 && reg < 0x108)
    value = word(nvicEnabled_, (reg - 0x100) / 4);
  else if (reg >= 0x180 && reg < 0x188)
    value = word(nvicEnabled_, (reg - 0x180) / 4);
  else if (reg >= 0x200 && reg < 0x208)
    value = word(nvicPending_, (reg - 0x200) / 4);
  else if (reg >= 0x280 && reg < 0x288)
    value = word(nvicPending_, (reg - 0x280) / 4);
  else if (reg >= 0x300 && reg < 0x308)
    value = activeException_ >= 16 ? word(1ull << (activeException_ - 16), (reg - 0x300) / 4) : 0;
  else if (reg == 0xD00)
    value = 0x411FC231;  // Cortex-M3 r1p1
  else if (reg == 0xD04)
    value = activeException_;
  else if (reg == 0xD08)
    value = vtor_;
  return (value >> shift) & SizeMask(size);
}

void EmulatedMcu::ScsWrite(uint32_t offset, unsigned size, uint64_t value64) {
  const uint32_t reg = offset & ~3u;
  const unsigned shift = (offset & 3) * 8;
  const uint32_t mask = SizeMask(size) << shift;
  const uint64_t value = static_cast<uint32_t>(value64 << shift) & mask;
  auto bits = [&](uint32_t base) { return value << (32 * ((reg - base) / 4)); };
  if (reg >= 0x100 && reg < 0x108)
    nvicEnabled_ |= bits(0x100);
  else if (reg >= 0x180 && reg < 0x188)
    nvicEnabled_ &= ~bits(0x180);
  else if (reg >= 0x200 && reg < 0x208)
    nvicPending_ |= bits(0x200);
  else if (reg >= 0x280 && reg < 0x288)
    nvicPending_ &= ~bits(0x280);
  else if (reg == 0xD08)
    vtor_ = static_cast<uint32_t>((vtor_ & ~mask) | value) & 0x3FFFFF80u;
  attention_ = true;
}

}  // namespace q9::sim
