#pragma once
// The MCU's ROM serial bootloader: the subset of AN3155 the updater and common clients use,
// answered byte by byte with the timing of the real part. It locks onto the host's speed from
// the sync byte and then answers 8E1 at that speed. What it reports and how it erases follow
// the part of its personality (personality.h).
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "serial/serial_port.h"
#include "sim/machine/machine_options.h"
#include "sim/machine/personality.h"
#include "sim/mcu_program.h"

namespace q9::sim {

inline constexpr uint32_t kFlashBase = 0x08000000;
inline constexpr uint32_t kRamBase = 0x20000000;
// The bootloader's own variables and stack: Write Memory and Go refuse them.
inline constexpr uint32_t kBootloaderRamSize = 0x200;
inline constexpr SimTime kHalfWordProgramNs = 52'500;
inline constexpr SimTime kEraseNs = 40 * kNsPerMs;

// What the bootloader does to the rest of the machine.
class BootloaderEvents {
 public:
  virtual ~BootloaderEvents() = default;
  // A byte leaves the MCU's TX pin no earlier than `ready`, at the bootloader's line settings.
  virtual void Send(uint8_t value, SimTime ready) = 0;
  virtual void Go(uint32_t address, SimTime when) = 0;
  virtual void SystemReset(SimTime when) = 0;  // after Readout (Un)protect and write (un)protect
  virtual void FlashChanged() = 0;
};

class RomBootloader {
 public:
  // `flash` and `ram` belong to the machine; the program the bootloader starts uses them too.
  RomBootloader(const MachineOptions& options, std::span<uint8_t> flash, std::span<uint8_t> ram,
                BootloaderEvents& events);

  // Reset released at `when` with the boot line high: the ROM starts up and then waits for
  // the sync byte. `started` says it is up at once (the reset lay further back).
  void Start(SimTime when, bool started = false);
  void Stop();   // reset asserted, or control passed on by Go
  bool Active() const { return active_; }
  bool Synchronised() const { return locked_.has_value(); }
  // Synchronised and nothing of the next command received yet.
  bool AwaitsCommand() const {
    return active_ && locked_ && handler_ == &RomBootloader::OnCommand && input_.empty();
  }
  // The line settings replies go out with (meaningful once synchronised).
  LineSettings Line() const { return locked_.value_or(LineSettings{115200, 8, Parity::Even, 1}); }

  // A character from the host arrives at the RX pin at byte.time.
  void Receive(const WireByte& byte);

  bool ReadProtected() const { return readProtected_; }
  unsigned WriteCommands() const { return writeCount_; }
  const McuTraits& Traits() const { return traits_; }

  // The supply went at `at`: a write or erase still running stops part-way, leaving the
  // bytes it had not reached as they were (a page can be half-erased).
  void PowerLost(SimTime at);
  // Another unit in the machine's place: its MCU answers with this ID from now on.
  void SetUniqueId(const UniqueIdBytes& id) { uniqueId_ = id; }

 private:
  using Handler = void (RomBootloader::*)(SimTime now);
  void Expect(size_t count, Handler handler);
  void AwaitCommand();
  void Ack(SimTime when);
  void Nack(SimTime when);
  void Reply(std::span<const uint8_t> bytes, SimTime when);
  bool CommandListed(uint8_t code) const;
  std::vector<uint8_t> CommandList() const;
  bool ReadByteAt(uint32_t address, uint8_t& value) const;
  bool Writable(uint32_t address, size_t length) const;
  static bool AddressFrameValid(const std::vector<uint8_t>& frame, uint32_t& address);
  // Flash work: busy for `duration` from `now` (or from the end of the work before), with
  // the bytes of `areas` kept until then in case the power goes. Returns when it is done.
  SimTime FlashWork(SimTime now, SimTime duration, const std::vector<EraseUnit>& areas);
  void Erase(const std::vector<EraseUnit>& units);
  bool UnitsFromNumbers(const std::vector<uint32_t>& numbers, std::vector<EraseUnit>& units) const;
  std::vector<EraseUnit> WholeFlash() const;

  void OnCommand(SimTime now);
  void OnReadAddress(SimTime now);
  void OnReadCount(SimTime now);
  void OnGoAddress(SimTime now);
  void OnWriteAddress(SimTime now);
  void OnWriteCount(SimTime now);
  void OnWriteData(SimTime now);
  void OnEraseCount(SimTime now);
  void OnErasePages(SimTime now);
  void OnExtEraseCount(SimTime now);
  void OnExtErasePages(SimTime now);
  void EraseDone(SimTime when);

  // Flash work not yet finished, with what it overwrote.
  struct FlashOp {
    std::vector<EraseUnit> areas;
    std::vector<uint8_t> before;
    SimTime start = 0, end = 0;
  };

  const MachineOptions& options_;
  const McuTraits& traits_;
  std::span<uint8_t> flash_;
  std::span<uint8_t> ram_;
  std::vector<EraseUnit> units_;
  BootloaderEvents& events_;
  std::vector<FlashOp> running_;
  bool active_ = false;
  bool readProtected_ = false;
  UniqueIdBytes uniqueId_;
  std::optional<LineSettings> locked_;
  SimTime listensFrom_ = 0;  // a sync whose start bit comes earlier is not seen
  std::vector<uint8_t> input_;
  size_t expected_ = 0;
  Handler handler_ = nullptr;
  SimTime busyUntil_ = 0;
  uint32_t address_ = 0;
  unsigned count_ = 0;
  unsigned writeCount_ = 0;
};

}  // namespace q9::sim
