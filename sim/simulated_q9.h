#pragma once
// The whole simulated Q9 machine in one object: the MCU with its ROM bootloader and flash,
// the board's reset wiring, and the emulated Cortex-M3 that runs whatever the bootloader
// starts, wired to the board's SPI NOR chips. The command line, the window, q9sim and the
// tests all build it here.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/emu/board.h"
#include "sim/emu/emulated_mcu.h"
#include "sim/machine/machine.h"

namespace q9::sim {

struct SimulatedQ9Options {
  MachineOptions machine;
  BoardConfig board = BoardConfig::With(BoardLayout::NineChip, {1, 2, 3, 4, 5, 6, 7, 8, 9});
};

class SimulatedQ9 {
 public:
  explicit SimulatedQ9(const SimulatedQ9Options& options = {});

  PortOpener& Ports() { return machine_.Ports(); }
  Clock& VirtualClock() { return machine_.VirtualClock(); }
  Machine& GetMachine() { return machine_; }
  EmulatedMcu& Mcu() { return *mcu_; }
  Board& GetBoard() { return mcu_->GetBoard(); }

  std::span<const uint8_t> McuFlash() const { return machine_.Flash(); }
  // The first `length` bytes of the chip at a position (1-based); empty when none is fitted.
  std::vector<uint8_t> ChipContents(unsigned position, size_t length);
  double SimulatedSeconds() const;

 private:
  Machine machine_;
  EmulatedMcu* mcu_ = nullptr;  // owned by the machine
};

// The option texts of the command line and q9sim. Each returns false with a message in
// `error` and leaves `board` unchanged when the text is not understood.
bool ApplyBoardLayout(BoardConfig& board, std::string_view layout, std::string* error);     // nine|four
bool ApplyFittedChips(BoardConfig& board, std::string_view positions, std::string* error);  // 1,2,6
bool ApplyChipFault(BoardConfig& board, std::string_view fault, std::string* error);        // 3:stuck
bool ApplyChipTiming(BoardConfig& board, std::string_view timing, std::string* error);      // typical|fast|slow

}  // namespace q9::sim
