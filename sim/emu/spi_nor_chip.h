#pragma once
// A W25Q128-like SPI NOR chip, driven only by its pins (SPI mode 0): MOSI is sampled on
// SCK rising edges, MISO changes after falling edges, CS low frames one command. Besides
// reading (03h, 0Bh, and 3Bh, the dual-output read that also drives MOSI as IO0),
// programming and erasing it knows both status registers, the reset pair (66h 99h),
// power-down (B9h, ABh, with tDP and tRES1) and erase/program suspend and resume (75h, 7Ah);
// any other opcode is counted as unmodelled and ignored.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "sim/mcu_program.h"

namespace q9::sim {

// Typical: datasheet-typical times; Slow: every operation at its datasheet maximum; Fast: no
// busy time at all.
enum class ChipTiming { Typical, Fast, Slow };

// How long each erase size keeps the chip busy.
struct EraseTimes {
  SimTime sector = 0;   // 4 KiB
  SimTime block32 = 0;  // 32 KiB
  SimTime block64 = 0;  // 64 KiB
  SimTime chip = 0;     // the whole chip
};
// The datasheet maximum of every erase size (W25Q128JV).
inline constexpr EraseTimes kMaximumEraseTimes{400 * kNsPerMs, 1600 * kNsPerMs, 2000 * kNsPerMs,
                                               200'000 * kNsPerMs};

// One cell that does not follow programming or erasing.
struct StuckBit {
  uint32_t address = 0;
  uint8_t bit = 0;    // 0..7
  bool level = true;  // the value the bit always reads
};

struct SpiNorChipConfig {
  uint8_t manufacturer = 0xEF;  // Winbond; 0xC2 is another maker
  uint8_t memoryType = 0x40;
  uint8_t capacityCode = 0x18;  // 16 MiB; a smaller code makes a smaller chip that wraps its addresses
  uint8_t initialStatus = 0;    // status register 1 at power-up (BP/TB/SEC/SRP0 bits)
  uint8_t initialStatus2 = 0;   // status register 2 at power-up (SRL, QE, CMP)
  ChipTiming timing = ChipTiming::Fast;
  std::optional<StuckBit> stuckBit;
  std::optional<EraseTimes> eraseTimes;  // overrides the timing's erase times
};

class SpiNorChip {
 public:
  static constexpr uint32_t kCapacity = 16u << 20;  // the largest chip modelled (24-bit addresses)
  static constexpr uint32_t kSectorSize = 4096;
  static constexpr uint32_t kPageSize = 256;
  enum Status : uint8_t {
    kBusy = 0x01, kWel = 0x02, kBp0 = 0x04, kBp1 = 0x08, kBp2 = 0x10, kTb = 0x20, kSec = 0x40,
    kSrp0 = 0x80
  };
  enum Status2 : uint8_t { kSrl = 0x01, kQe = 0x02, kCmp = 0x40, kSus = 0x80 };

  explicit SpiNorChip(const SpiNorChipConfig& config = {});

  // The levels on the chip's input pins at `now`; the chip acts on the edges.
  void SetPins(bool cs, bool sck, bool mosi, SimTime now);
  // Whether the chip drives MISO now, and the level it drives (high-impedance otherwise).
  bool DrivesMiso() const { return driving_; }
  bool Miso() const { return misoLevel_; }
  // The dual-output read drives the MOSI pin too (IO0), with the lower bit of each pair.
  bool DrivesIo0() const { return io0Driving_; }
  bool Io0() const { return io0Level_; }

  // Inspection for tests and the board, outside the bus.
  uint8_t Peek(uint32_t address) const;
  void Poke(uint32_t address, uint8_t value);  // sets a byte directly, as a pre-filled chip
  uint8_t StatusRegister(SimTime now);
  uint8_t StatusRegister2() const { return status2_; }
  bool PoweredDown() const { return poweredDown_; }
  bool Busy(SimTime now) const { return now < busyUntil_; }
  uint32_t PageProgramCount() const { return pagePrograms_; }
  uint32_t SectorEraseCount() const { return sectorErases_; }
  uint32_t BlockEraseCount() const { return blockErases_; }  // 32 and 64 KiB
  uint32_t IgnoredWhileBusyCount() const { return ignoredWhileBusy_; }
  // Commands while powered down, and within tDP of B9h or tRES1 of the release by ABh.
  uint32_t IgnoredWhilePoweredDownCount() const { return ignoredWhilePoweredDown_; }
  // Commands a suspended erase or program does not allow, and programs or erases into the
  // area it has not finished.
  uint32_t IgnoredWhileSuspendedCount() const { return ignoredWhileSuspended_; }
  // Opcodes this model does not know; they are ignored, as a chip without them would.
  uint32_t UnmodelledCommandCount() const { return unmodelled_; }
  uint8_t LastUnmodelledCommand() const { return lastUnmodelled_; }
  // Rising SCK edges that came in the same port write as a MOSI change: the setup time before
  // the edge was not met, and the chip took the old level.
  uint32_t SetupViolationCount() const { return setupViolations_; }
  uint32_t Capacity() const { return capacity_; }
  bool IsProtected(uint32_t address) const;

  // The supply goes away at `now`: a program or erase still running stops part-way (the
  // cells it had not reached keep their old contents), and every volatile state is lost.
  void PowerLost(SimTime now);

 private:
  enum class Phase { Idle, Opcode, Address, Dummy, Data, Output, DualOutput, Ignore };
  using Sector = std::array<uint8_t, kSectorSize>;

  // A program or erase in progress, with what it overwrote, so that a reset or a power
  // loss can stop it part-way.
  struct Running {
    bool erase = false;
    uint32_t first = 0;  // erase: first byte; program: the page
    uint32_t size = 0;
    SimTime start = 0, end = 0;
    SimTime suspendedAt = 0;  // while suspended: when it stopped, and went no further
    std::vector<std::unique_ptr<Sector>> oldSectors;  // erase
    std::array<uint8_t, kPageSize> oldPage{};          // program
  };

  void Settle(SimTime now);
  void OnRisingEdge(bool mosi, SimTime now);
  void OnFallingEdge(SimTime now);
  void OnDualFallingEdge();
  void OnByte(uint8_t byte, SimTime now);
  void OnCommandEnd(SimTime now);
  uint8_t NextOutputByte();
  uint8_t& Cell(uint32_t address);
  void StartBusy(SimTime duration, SimTime now);
  void KeepRunning(SimTime now);  // after an erase has started
  void Interrupt(SimTime now);
  void StopPartWay(Running& op, SimTime at);
  void Suspend(SimTime now);
  void Resume(SimTime now);
  bool RefusedWhileSuspended(uint8_t opcode) const;
  bool TouchesSuspended(uint32_t first, uint32_t size) const;
  uint8_t Stored(uint32_t address) const;  // the cell as stored, without a stuck bit
  void ResetDevice(SimTime now);
  void EraseRange(uint32_t first, uint32_t size);
  const EraseTimes& EraseTimesNow() const;
  SimTime EraseTime(uint32_t size) const;  // 4, 32 or 64 KiB

  SpiNorChipConfig config_;
  uint32_t capacity_;
  std::vector<std::unique_ptr<Sector>> sectors_;  // allocated on first write; absent = erased
  uint8_t status_ = 0;                            // without BUSY; WEL included
  uint8_t status2_ = 0;
  bool poweredDown_ = false;
  bool resetEnabled_ = false;  // 66h was the command before this one
  Running running_;
  Running suspended_;         // the erase or program that 75h set aside (SUS set)
  SimTime suspendedLeft_ = 0;  // what it still has to run when resumed
  SimTime nextSuspendFrom_ = 0;  // tSUS after a resume
  SimTime powerTransitionEnds_ = 0;  // tDP after B9h, tRES1 after the release
  SimTime busyUntil_ = 0;
  bool clearWelWhenDone_ = false;

  bool cs_ = true, sck_ = false, mosi_ = true;
  Phase phase_ = Phase::Idle;
  uint8_t opcode_ = 0;
  uint8_t shiftIn_ = 0;
  unsigned bitsIn_ = 0;
  unsigned bytesIn_ = 0;  // bytes after the opcode
  uint32_t address_ = 0;
  unsigned addressBytes_ = 0;
  unsigned dummyLeft_ = 0;
  std::array<uint8_t, kPageSize> pageBuffer_{};
  unsigned pageBytes_ = 0;

  bool driving_ = false;
  bool misoLevel_ = true;
  bool io0Driving_ = false;
  bool io0Level_ = true;
  uint8_t shiftOut_ = 0;
  unsigned bitsOut_ = 8;
  unsigned idIndex_ = 0;
  uint8_t newStatus_ = 0;
  uint8_t newStatus2_ = 0;
  SimTime statusNow_ = 0;

  uint32_t pagePrograms_ = 0, sectorErases_ = 0, blockErases_ = 0, ignoredWhileBusy_ = 0;
  uint32_t setupViolations_ = 0;
  uint32_t ignoredWhilePoweredDown_ = 0, ignoredWhileSuspended_ = 0, unmodelled_ = 0;
  uint8_t lastUnmodelled_ = 0;
};

}  // namespace q9::sim
