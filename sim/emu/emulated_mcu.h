#pragma once
// The Q9 board's MCU, emulated instruction by instruction on unicorn: a Cortex-M3 with
// flash (and its alias at 0), RAM, RCC, the flash interface, GPIO A-G, AFIO, USART1, the
// NVIC and VTOR, wired to the board's SPI NOR chips. Virtual time comes from instruction
// counts at the core clock the program set up.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/emu/board.h"
#include "sim/emu/gpio.h"
#include "sim/emu/rcc.h"
#include "sim/emu/usart.h"
#include "sim/mcu_program.h"

struct uc_struct;

namespace q9::sim {

// Why the emulation stopped on its own: an access to nothing, a fault, or a handler's
// endless loop, with the program counter where it happened.
struct McuFault {
  uint32_t pc = 0;
  std::string message;
};

class EmulatedMcu final : public McuProgram {
 public:
  static constexpr uint32_t kFlashBase = 0x08000000;
  static constexpr uint32_t kRamBase = 0x20000000;
  static constexpr uint32_t kRamSize = 64 * 1024;
  static constexpr unsigned kUsart1Irq = 37;
  // Cycles per instruction: the delay loop's three instructions take six cycles.
  static constexpr uint64_t kCyclesPerInstruction = 2;

  // `flash` stays owned by the caller; its size must be a multiple of 4 KiB.
  EmulatedMcu(std::span<uint8_t> flash, const BoardConfig& board);
  ~EmulatedMcu() override;
  EmulatedMcu(const EmulatedMcu&) = delete;
  EmulatedMcu& operator=(const EmulatedMcu&) = delete;

  void Start(SimTime now, uint32_t vectorBase) override;
  void Stop() override;
  bool Running() const override { return running_; }
  void ReceiveByte(const WireByte& byte) override;
  SimTime RunUntil(SimTime until, std::vector<WireByte>& out) override;
  void FlashChanged() override;

  const std::optional<McuFault>& Fault() const { return fault_; }
  Board& GetBoard() { return board_; }
  const GpioPorts& Gpio() const { return gpio_; }
  const Usart& Usart1() const { return usart_; }
  const Rcc& Clocks() const { return rcc_; }
  uint32_t AfioMapr() const { return afioMapr_; }
  uint32_t Vtor() const { return vtor_; }
  uint64_t Instructions() const { return cycles_ / kCyclesPerInstruction; }
  SimTime Now() const;
  // Reads emulated memory (RAM or flash), for tests.
  bool ReadMemory(uint32_t address, void* out, size_t size) const;

 private:
  struct Hooks;
  friend struct Hooks;

  void CreateEngine();
  void DestroyEngine();
  void ResetPeripherals(SimTime now);
  void Rebase();
  uint64_t CyclesAt(SimTime t) const;
  void ScheduleCheck();
  void Service(uint32_t address);
  void RaiseFault(uint32_t pc, std::string message);
  void UpdateIrqLines();
  bool TryEnterException(uint32_t returnAddress);
  void ReturnFromException();
  uint32_t BlockInstructions(uint32_t address, uint32_t size, bool& selfLoop);
  uint32_t CurrentPc() const;
  uint32_t Ipsr() const;

  uint64_t PeripheralRead(uint32_t address, unsigned size);
  void PeripheralWrite(uint32_t address, unsigned size, uint64_t value);
  uint64_t AhbRead(uint32_t offset, unsigned size);
  void AhbWrite(uint32_t offset, unsigned size, uint64_t value);
  uint64_t ScsRead(uint32_t offset, unsigned size);
  void ScsWrite(uint32_t offset, unsigned size, uint64_t value);
  void ClockChanged();

  std::span<uint8_t> flash_;
  std::vector<uint8_t> ram_;
  Board board_;
  GpioPorts gpio_;
  Rcc rcc_;
  Usart usart_;
  uint32_t afioMapr_ = 0;
  // NVIC and system control block.
  uint64_t nvicEnabled_ = 0, nvicPending_ = 0;
  unsigned activeException_ = 0;
  uint32_t vtor_ = 0;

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

  // Instructions and "branch to itself" per translated block of flash, by address.
  std::vector<uint32_t> blockInfo_;
};

}  // namespace q9::sim
