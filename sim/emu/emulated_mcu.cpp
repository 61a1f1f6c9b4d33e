// The emulated core: the unicorn engine with its memory map and hooks (blocks count time,
// peripheral ranges go to the bus), start, stop and the loss of power. The run loop and
// virtual time are in run_loop.cpp, exception entry and return in exception_frames.cpp.
#include "sim/emu/emulated_mcu.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace q9::sim {
namespace {

constexpr uint32_t kExceptionExit = 8;  // unicorn's report of a branch to EXC_RETURN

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
    m.SettleFlash();
    const auto addr = static_cast<uint32_t>(address);
    // A block the run stopped in front of, or an exception came in front of, was counted
    // then.
    const bool counted = addr == m.skipCountAt_;
    if (counted) m.skipCountAt_ = 0xFFFFFFFF;
    const bool selfLoop = m.EnterBlock(addr, size, counted);
    if (m.cycles_ < m.nextCheck_ && !m.attention_ && !selfLoop) {
      if (size == 6) m.SkipDelayTurns(addr);
      return;
    }
    m.Service(addr, selfLoop);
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
  static bool Invalid(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t value, void* user) {
    auto& m = *static_cast<EmulatedMcu*>(user);
    if (type == UC_MEM_WRITE_PROT)
      return m.FlashStore(static_cast<uint32_t>(address), static_cast<unsigned>(size), static_cast<uint32_t>(value));
    const char* what = type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT ? "fetch from"
                       : type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT ? "write to"
                                                                                   : "read from";
    m.RaiseFault(m.CurrentPc(), std::string("invalid ") + what + " " + Hex(static_cast<uint32_t>(address)) +
                                    " (" + std::to_string(size) + " bytes)");
    return false;
  }
  // A peripheral access: the flash settled first, then its bus's wait cycles
  // (memory_timing.h).
  static EmulatedMcu& Access(void* user, uint32_t MemoryTiming::*wait) {
    auto& m = *static_cast<EmulatedMcu*>(user);
    m.SettleFlash();
    m.cycles_ += m.memory_.*wait;
    return m;
  }
  static uint64_t Apb2Read(uc_engine*, uint64_t offset, unsigned size, void* user) {
    return Access(user, &MemoryTiming::apbRead).bus_.Apb2Read(static_cast<uint32_t>(offset), size);
  }
  static void Apb2Write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
    Access(user, &MemoryTiming::apbWrite).bus_.Apb2Write(static_cast<uint32_t>(offset), size, value);
  }
  static uint64_t AhbRead(uc_engine*, uint64_t offset, unsigned size, void* user) {
    return Access(user, &MemoryTiming::ahbRead).bus_.AhbRead(static_cast<uint32_t>(offset), size);
  }
  static void AhbWrite(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
    Access(user, &MemoryTiming::ahbWrite).bus_.AhbWrite(static_cast<uint32_t>(offset), size, value);
  }
  static uint64_t ScsRead(uc_engine*, uint64_t offset, unsigned size, void* user) {
    static_cast<EmulatedMcu*>(user)->SettleFlash();
    return static_cast<EmulatedMcu*>(user)->bus_.ScsRead(static_cast<uint32_t>(offset), size);
  }
  static void ScsWrite(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
    static_cast<EmulatedMcu*>(user)->SettleFlash();
    static_cast<EmulatedMcu*>(user)->bus_.ScsWrite(static_cast<uint32_t>(offset), size, value);
  }
  static uint64_t DwtRead(uc_engine*, uint64_t offset, unsigned size, void* user) {
    static_cast<EmulatedMcu*>(user)->SettleFlash();
    return static_cast<EmulatedMcu*>(user)->bus_.DwtRead(static_cast<uint32_t>(offset), size);
  }
  static void DwtWrite(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
    static_cast<EmulatedMcu*>(user)->SettleFlash();
    static_cast<EmulatedMcu*>(user)->bus_.DwtWrite(static_cast<uint32_t>(offset), size, value);
  }
};

EmulatedMcu::EmulatedMcu(std::span<uint8_t> flash, const BoardConfig& board, std::span<uint8_t> ram,
                         const FlashTraits& flashTraits)
    : flash_(flash),
      ownRam_(ram.empty() ? kRamSize : 0, 0),
      ram_(ram.empty() ? std::span<uint8_t>(ownRam_) : ram),
      board_(board),
      flashIf_(flash, flashTraits),
      bus_(board_, *this, board.crystal, flashIf_),
      timings_(flash_, ram_) {
  if (flash.empty() || flash.size() % 4096 != 0)
    throw std::invalid_argument("MCU flash size must be a non-zero multiple of 4 KiB");
  if (ram_.size() % 4096 != 0) throw std::invalid_argument("MCU RAM size must be a multiple of 4 KiB");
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
  check(uc_mmio_map(uc_, McuBus::kDwtBase, McuBus::kDwtSize, Hooks::DwtRead, this, Hooks::DwtWrite, this), "DWT");
  uc_hook h;
  check(uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(Hooks::Block), this, 1, 0), "block hook");
  check(uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(Hooks::Interrupt), this, 1, 0), "intr hook");
  check(uc_hook_add(uc_, &h, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(Hooks::Invalid), this, 1, 0),
        "memory hook");
}

void EmulatedMcu::Start(SimTime now, uint32_t vectorBase) {
  CreateEngine();
  timings_.ForgetAll();  // RAM may hold code loaded anew
  fault_.reset();
  cycles_ = cyclesBase_ = 0;
  instructions_ = 0;
  blockEnd_ = 0;
  refillNext_ = true;
  timeBase_ = now;
  bus_.Reset(now);
  rxQueue_.clear();
  hclk_ = bus_.Clocks().Hclk();
  pclk2_ = bus_.Clocks().Pclk2();
  memory_ = MemoryTiming::Of(bus_.Clocks());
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
  SettleFlash();
  running_ = false;
  DestroyEngine();
  bus_.Reset(Now());  // in reset every pin floats
  rxQueue_.clear();
}

void EmulatedMcu::PowerLost(SimTime now) {
  SettleFlash();
  flashIf_.Reset(now);  // an erase or program still running stops part-way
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
  timings_.ForgetFlash(0, static_cast<uint32_t>(flash_.size()));
  if (!uc_) return;
  uc_ctl_remove_cache(uc_, kFlashBase, kFlashBase + flash_.size());
  uc_ctl_remove_cache(uc_, 0, flash_.size());
}

bool EmulatedMcu::DmaWrite(uint32_t address, uint32_t value, unsigned size) {
  if (address < kRamBase || address - kRamBase + size > ram_.size()) return false;
  std::memcpy(ram_.data() + (address - kRamBase), &value, size);  // little-endian, as the MCU
  return true;
}

bool EmulatedMcu::FlashStore(uint32_t address, unsigned size, uint32_t value) {
  SettleFlash();
  uint32_t offset = address;
  if (address >= kFlashBase) offset = address - kFlashBase;
  if (offset >= flash_.size() || size > 4 || offset + size > flash_.size()) {
    RaiseFault(CurrentPc(), "invalid write to " + Hex(address) + " (" + std::to_string(size) + " bytes)");
    return false;
  }
  const FlashInterface::Store result = flashIf_.CpuStore(offset, size, value, Now());
  if (result == FlashInterface::Store::BusError) {
    RaiseFault(CurrentPc(), "invalid write to " + Hex(address) + " (" + std::to_string(size) +
                                " bytes): the flash takes half-words while PG is set");
    return false;
  }
  FlashFixup fixup;
  fixup.offset = offset;
  fixup.size = size;
  std::memcpy(fixup.bytes, flash_.data() + offset, size);
  flashFixup_ = fixup;
  return true;
}

void EmulatedMcu::SettleFlashNow() {
  if (flashFixup_) {
    std::memcpy(flash_.data() + flashFixup_->offset, flashFixup_->bytes, flashFixup_->size);
    flashFixup_.reset();
  }
  const FlashInterface::Span changed = flashIf_.TakeChanged();
  if (changed.size == 0) return;
  timings_.ForgetFlash(changed.offset, changed.size);
  if (!uc_) return;
  uc_ctl_remove_cache(uc_, kFlashBase + changed.offset, kFlashBase + changed.offset + changed.size);
  uc_ctl_remove_cache(uc_, changed.offset, changed.offset + changed.size);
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

#if defined(__SANITIZE_ADDRESS__)
// unicorn keeps a bitmap of the code on a page that the emulated program also writes (the
// flash tool running from RAM) and does not free it when the engine closes: its leak, not
// ours. Every program that emulates the MCU links this file.
extern "C" const char* __lsan_default_suppressions() { return "leak:tb_invalidate_phys_page_fast_arm\n"; }
// Quietly: a program's output (q9flash --json) stays its own.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif
