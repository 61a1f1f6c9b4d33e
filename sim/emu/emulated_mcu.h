#pragma once
// The Q9 board's MCU, emulated instruction by instruction on unicorn: a Cortex-M3 core with
// flash (and its alias at 0) and RAM, in front of the peripheral bus (mcu_bus.h), wired to
// the board's SPI NOR chips. The core is the host's NVIC: it enters and returns from
// exceptions itself. Virtual time comes from the core's cycles at the clock the program set
// up: each translated block's instruction timings, the refills of taken branches with the
// flash's or SRAM's share of them, and the wait cycles of each peripheral access.
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/emu/block_timing_cache.h"
#include "sim/emu/board.h"
#include "sim/emu/flash_interface.h"
#include "sim/emu/mcu_bus.h"
#include "sim/emu/memory_timing.h"
#include "sim/mcu_program.h"

struct uc_struct;

namespace q9::sim {

// Why the emulation stopped on its own: an access to nothing, a fault, or a handler's
// endless loop, with the program counter where it happened.
struct McuFault {
  uint32_t pc = 0;
  std::string message;
};

class EmulatedMcu final : public McuProgram, private BusEvents {
 public:
  static constexpr uint32_t kFlashBase = 0x08000000;
  static constexpr uint32_t kRamBase = 0x20000000;
  static constexpr uint32_t kRamSize = 64 * 1024;  // when the MCU brings its own RAM
  static constexpr unsigned kUsart1Irq = 37;

  // `flash` and `ram` stay owned by the caller (the machine, whose bootloader also writes
  // them); their sizes must be non-zero multiples of 4 KiB. Without `ram` the MCU has
  // kRamSize bytes of its own, zero at first. RAM keeps its contents across Stop and Start.
  // The program may write its own flash through the flash interface (flash_interface.h).
  EmulatedMcu(std::span<uint8_t> flash, const BoardConfig& board, std::span<uint8_t> ram = {},
              const FlashTraits& flashTraits = {});
  ~EmulatedMcu() override;
  EmulatedMcu(const EmulatedMcu&) = delete;
  EmulatedMcu& operator=(const EmulatedMcu&) = delete;

  void Start(SimTime now, uint32_t vectorBase) override;
  void Stop() override;
  void PowerLost(SimTime now) override;
  bool Running() const override { return running_; }
  void ReceiveByte(const WireByte& byte) override;
  SimTime RunUntil(SimTime until, std::vector<WireByte>& out) override;
  void FlashChanged() override;

  const std::optional<McuFault>& Fault() const { return fault_; }
  Board& GetBoard() { return board_; }
  const GpioPorts& Gpio() const { return bus_.Gpio(); }
  const Usart& Usart1() const { return bus_.Usart1(); }
  const Rcc& Clocks() const { return bus_.Clocks(); }
  const Dma& Dma1() const { return bus_.Dma1(); }
  uint32_t AfioMapr() const { return bus_.AfioMapr(); }
  uint32_t Vtor() const { return bus_.Vtor(); }
  uint64_t Instructions() const { return instructions_; }
  SimTime Now() const;
  // Reads emulated memory (RAM or flash), for tests.
  bool ReadMemory(uint32_t address, void* out, size_t size) const;

 private:
  struct Hooks;
  friend struct Hooks;

  // BusEvents
  SimTime BusNow() const override { return Now(); }
  uint32_t Pclk2() const override { return pclk2_; }
  void Attention() override { attention_ = true; }
  void BusFault(std::string message) override { RaiseFault(CurrentPc(), std::move(message)); }
  void ClocksChanged() override;
  bool DmaWrite(uint32_t address, uint32_t value, unsigned size) override;
  uint64_t BusCycles() const override { return cycles_; }

  void CreateEngine();
  void DestroyEngine();
  void Rebase();
  uint64_t CyclesAt(SimTime t) const;
  void ScheduleCheck();
  void Service(uint32_t address, bool selfLoop);
  void RaiseFault(uint32_t pc, std::string message);
  // The CPU stored into the flash (mapped read-only): the flash interface decides what the
  // flash holds, and that is put back after unicorn's own store (SettleFlash).
  bool FlashStore(uint32_t address, unsigned size, uint32_t value);
  // Called on every block and peripheral access: nothing to do almost always.
  void SettleFlash() {
    if (flashFixup_ || flashIf_.Changed()) SettleFlashNow();
  }
  void SettleFlashNow();
  // The block's timing (decoded once and kept); a stand-in for code outside flash and RAM.
  const BlockTiming& TimingOf(uint32_t address, uint32_t size);
  // The cycles of a block entered by a taken branch (`refill`) or in sequence.
  uint64_t BlockCycles(uint32_t address, uint32_t size, const BlockTiming& timing, bool refill) const;
  bool InFlash(uint32_t address) const;  // main flash or its alias at 0
  // A taken branch's refill of the pipeline at `address`: P and the memory's share.
  uint64_t RefillCycles(uint32_t address) const;
  // Counts a block the core enters (unless `counted` already) and notes where it ends;
  // returns whether it is `b .`.
  bool EnterBlock(uint32_t address, uint32_t size, bool counted);
  // A counted delay loop (mov copy, count; subs count, copy, #1; bne to itself) about to run:
  // its turns up to the next check are counted at once instead of run one by one.
  void SkipDelayTurns(uint32_t address);
  uint32_t CurrentPc() const;
  uint32_t Ipsr() const;
  // Exception entry and return (exception_frames.cpp).
  bool TryEnterException(uint32_t returnAddress);
  void ReturnFromException();

  std::span<uint8_t> flash_;
  std::vector<uint8_t> ownRam_;
  std::span<uint8_t> ram_;
  Board board_;
  FlashInterface flashIf_;
  McuBus bus_;

  uc_struct* uc_ = nullptr;
  bool running_ = false;
  uint32_t pc_ = 0;
  std::optional<McuFault> fault_;

  // Virtual time: cycles since Start, converted at the core clock of each stretch.
  uint64_t cycles_ = 0;
  uint64_t cyclesBase_ = 0;
  SimTime timeBase_ = 0;
  uint32_t hclk_ = Rcc::kHsiHz;
  uint32_t pclk2_ = Rcc::kHsiHz;
  uint64_t instructions_ = 0;
  MemoryTiming memory_;
  BlockTimingCache timings_;
  BlockTiming outside_;        // a block neither in flash nor in RAM, decoded each time
  uint32_t blockEnd_ = 0;      // where the last block entered ends
  bool refillNext_ = true;     // the last block ended in a branch always taken

  // Run control, shared with the hooks.
  uint64_t nextCheck_ = 0;
  bool attention_ = false;
  bool stopRequested_ = false;
  bool byteSent_ = false;
  uint32_t resumePc_ = 0;
  uint32_t skipCountAt_ = 0xFFFFFFFF;
  SimTime until_ = 0;
  std::vector<WireByte>* out_ = nullptr;
  std::deque<WireByte> rxQueue_;

  // What a CPU store into the flash must leave there once unicorn has stored its value.
  struct FlashFixup {
    uint32_t offset = 0;
    uint8_t bytes[4] = {};
    unsigned size = 0;
  };
  std::optional<FlashFixup> flashFixup_;
};

}  // namespace q9::sim
