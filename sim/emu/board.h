#pragma once
// The Q9 board around the MCU: which chip set it carries, which positions hold a chip and
// how each chip is faulty, and the wiring of the chips' pins and the claim lines to GPIO.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "sim/emu/gpio.h"
#include "sim/emu/spi_nor_chip.h"

namespace q9::sim {

enum class BoardLayout { NineChip, FourChip };

// What sits at one chip position.
struct ChipFitting {
  bool fitted = false;
  bool foreignMaker = false;    // answers the JEDEC read with another maker's code (C2)
  bool blockProtected = false;  // all blocks protected at power-up
  std::optional<StuckBit> stuckBit;
  std::optional<EraseTimes> eraseTimes;    // a slow chip: e.g. every erase at its datasheet maximum
  uint8_t capacityCode = 0x18;             // JEDEC capacity: 0x18 16 MiB, 0x14 1 MiB, 0x10 64 KiB

  static ChipFitting Good() {
    ChipFitting f;
    f.fitted = true;
    return f;
  }
};

struct BoardConfig {
  BoardLayout layout = BoardLayout::NineChip;
  std::array<ChipFitting, 9> positions{};  // index 0 = position 1
  bool crystal = true;                     // without it HSE never becomes ready
  ChipTiming timing = ChipTiming::Fast;

  // A board of the given layout with good chips at the listed positions (1-based).
  static BoardConfig With(BoardLayout layout, std::initializer_list<unsigned> fitted);
};

struct ChipWiring {
  Pin cs, miso, mosi, sck;
};

class Board {
 public:
  explicit Board(const BoardConfig& config);

  static unsigned PositionCount(BoardLayout layout) { return layout == BoardLayout::NineChip ? 9 : 4; }
  static std::span<const ChipWiring> Wiring(BoardLayout layout);
  static std::span<const Pin> ClaimLines(BoardLayout layout);

  BoardLayout Layout() const { return config_.layout; }
  bool Crystal() const { return config_.crystal; }

  // Fits (or replaces) the chip at a position, as a technician would between transfers.
  void Fit(unsigned position, const ChipFitting& fitting);
  void Remove(unsigned position);
  SpiNorChip* Chip(unsigned position);  // nullptr for an empty position
  // Setup-time violations seen by every chip fitted now.
  uint32_t SetupViolations() const;
  // Commands the chip model does not know, sent to any chip fitted now.
  uint32_t UnmodelledCommands() const;
  // Times a chip began to drive its MOSI pin (the dual-output read's IO0) while the MCU
  // drove that pin as an output: two drivers on one line.
  uint32_t BusContentions() const { return contentions_; }
  // The machine's supply went away: every chip stops what it was doing.
  void PowerLost(SimTime now);

  // The MCU's pins changed on port p: feed the chips the new levels.
  void PortChanged(const GpioPorts& gpio, Port p, SimTime now);
  // Every pin may have changed (reset, a chip fitted).
  void AllChanged(const GpioPorts& gpio, SimTime now);
  // What the chips drive onto the input pins of port p: MISO, and MOSI during a dual read.
  ExternalDrive DriveOn(Port p) const;
  // Whether every claim line of the board's set is driven low right now.
  bool Claimed() const { return claimed_; }

 private:
  struct Slot {
    ChipWiring wiring;
    std::unique_ptr<SpiNorChip> chip;
    std::array<uint16_t, kPortCount> inputPins{};  // CS, MOSI and SCK, per port
    bool contended = false;  // the chip drives IO0 against an MCU output
  };
  void Feed(const GpioPorts& gpio, Slot& slot, SimTime now);
  void CheckContention(const GpioPorts& gpio, Slot& slot);
  bool ComputeClaimed(const GpioPorts& gpio) const;
  void Rebuild();

  BoardConfig config_;
  std::vector<Slot> slots_;
  std::array<std::vector<Slot*>, kPortCount> byPort_;    // chips with an input pin on a port
  std::array<std::vector<Slot*>, kPortCount> misoPort_;  // chips whose MISO is on a port
  std::array<std::vector<Slot*>, kPortCount> mosiPort_;  // chips whose MOSI is on a port
  bool claimed_ = false;
  std::array<uint16_t, kPortCount> claimMask_{};  // the set's claim lines, per port
  std::array<uint16_t, kPortCount> lastLevels_{};  // what the chips were last fed
  uint32_t contentions_ = 0;
};

}  // namespace q9::sim
