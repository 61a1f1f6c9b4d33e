#pragma once
// The F1's (and GD32F1's) flash program/erase controller (AHB, 0x40022000): the unlock keys,
// page and mass erase, half-word programming with the part's timing, the busy, end and
// error flags, write-protected pages, and what a reset or a power cut leaves of an operation
// still running. ACR (offset 0) belongs to the clock model and is not served here.
#include <cstdint>
#include <span>
#include <vector>

#include "sim/mcu_program.h"

namespace q9::sim {

struct FlashTraits {
  uint32_t pageSize = 2048;
  // Bit n set: the 4 KiB from n * 4 KiB are write-protected (bit 31: everything above).
  uint32_t writeProtected = 0;
};

class FlashInterface {
 public:
  static constexpr uint32_t kKeyr = 0x04, kOptKeyr = 0x08, kSr = 0x0C, kCr = 0x10, kAr = 0x14,
                            kObr = 0x1C, kWrpr = 0x20;
  static constexpr uint32_t kKey1 = 0x45670123, kKey2 = 0xCDEF89AB;
  static constexpr uint32_t kBsy = 1u << 0, kPgErr = 1u << 2, kWrprtErr = 1u << 4, kEop = 1u << 5;
  static constexpr uint32_t kPg = 1u << 0, kPer = 1u << 1, kMer = 1u << 2, kStrt = 1u << 6,
                            kLock = 1u << 7;
  static constexpr SimTime kHalfWordNs = 52'500;
  static constexpr SimTime kPageEraseNs = 20 * kNsPerMs;
  static constexpr SimTime kMassEraseNs = 40 * kNsPerMs;

  FlashInterface(std::span<uint8_t> flash, const FlashTraits& traits);

  // Reset: locked, no flag set; an operation still running stops part-way at `now`.
  void Reset(SimTime now);

  uint32_t Read(uint32_t offset, SimTime now);
  void Write(uint32_t offset, uint32_t value, uint32_t mask, SimTime now);

  enum class Store { Programmed, Refused, BusError };
  // The CPU stored `size` bytes of `value` at `offset` into the flash. Only half-words
  // while PG is set program anything; what the flash then holds is in Contents().
  Store CpuStore(uint32_t offset, unsigned size, uint32_t value, SimTime now);

  SimTime BusyUntil() const { return busyUntil_; }
  // The span of flash changed since the last call (size 0 when none), for code caches.
  struct Span {
    uint32_t offset = 0, size = 0;
  };
  Span TakeChanged();
  bool Changed() const { return changedFrom_ < changedTo_; }

 private:
  struct Operation {
    uint32_t offset, size;
    std::vector<uint8_t> before;
    SimTime start, end;
  };
  bool Protected(uint32_t offset) const;
  SimTime Begin(uint32_t offset, uint32_t size, SimTime duration, SimTime now);
  void Abort(SimTime now);
  void Erase(uint32_t offset, uint32_t size, SimTime duration, SimTime now);

  std::span<uint8_t> flash_;
  FlashTraits traits_;
  uint32_t cr_ = kLock, sr_ = 0, ar_ = 0;
  unsigned keysSeen_ = 0;
  bool keyFault_ = false;  // a wrong key locks the controller until the next reset
  bool eopPending_ = false;
  uint32_t changedFrom_ = UINT32_MAX, changedTo_ = 0;
  SimTime busyUntil_ = 0;
  std::vector<Operation> running_;
};

}  // namespace q9::sim
