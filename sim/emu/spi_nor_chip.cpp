#include "sim/emu/spi_nor_chip.h"

#include <algorithm>

namespace q9::sim {
namespace {

enum Opcode : uint8_t {
  kWriteStatus = 0x01, kPageProgram = 0x02, kReadData = 0x03, kWriteDisable = 0x04,
  kReadStatus = 0x05, kWriteEnable = 0x06, kFastRead = 0x0B, kSectorErase = 0x20,
  kFastReadDual = 0x3B,
  kWriteStatus2 = 0x31, kReadStatus2 = 0x35, kBlockErase32 = 0x52, kChipErase2 = 0x60,
  kEnableReset = 0x66, kResetDevice = 0x99, kJedecId = 0x9F, kReleasePowerDown = 0xAB,
  kPowerDown = 0xB9, kChipErase = 0xC7, kBlockErase64 = 0xD8, kSuspend = 0x75, kResume = 0x7A
};

// Accepted while a program or erase runs; everything else is ignored then.
bool HeardWhileBusy(uint8_t opcode) {
  return opcode == kReadStatus || opcode == kReadStatus2 || opcode == kEnableReset ||
         opcode == kResetDevice || opcode == kSuspend;
}

bool IsErase(uint8_t opcode) {
  return opcode == kSectorErase || opcode == kBlockErase32 || opcode == kBlockErase64 ||
         opcode == kChipErase || opcode == kChipErase2;
}

// Status register 2 bits that 01h (second byte) and 31h write; LB1-3 are one-time bits
// this model leaves at 0.
constexpr uint8_t kStatus2Writable = SpiNorChip::kSrl | SpiNorChip::kQe | SpiNorChip::kCmp;
constexpr SimTime kResetTime = 30 * kNsPerUs;  // tRST
// W25Q128JV: a suspend takes at most tSUS to stop the operation, and the next suspend may
// come no sooner than tSUS after a resume; power-down takes tDP after B9h, and the release
// by ABh tRES1 before other commands are heard.
constexpr SimTime kSuspendTime = 20 * kNsPerUs;    // tSUS
constexpr SimTime kPowerDownTime = 3 * kNsPerUs;   // tDP
constexpr SimTime kReleaseTime = 3 * kNsPerUs;     // tRES1

struct Timings {
  SimTime writeStatus, pageProgram;
  EraseTimes erase;
};
constexpr Timings kTypical{10 * kNsPerMs, 400 * kNsPerUs,
                           {45 * kNsPerMs, 120 * kNsPerMs, 150 * kNsPerMs, 40'000 * kNsPerMs}};
constexpr Timings kSlow{15 * kNsPerMs, 3 * kNsPerMs, kMaximumEraseTimes};
constexpr Timings kFast{0, 0, {}};

const Timings& TimingsOf(ChipTiming timing) {
  switch (timing) {
    case ChipTiming::Typical: return kTypical;
    case ChipTiming::Slow: return kSlow;
    case ChipTiming::Fast: break;
  }
  return kFast;
}

// 64 KiB up to 16 MiB: the JEDEC capacity code is the size's power of two.
uint32_t CapacityOf(uint8_t code) { return 1u << std::clamp<unsigned>(code, 16, 24); }

}  // namespace

SpiNorChip::SpiNorChip(const SpiNorChipConfig& config)
    : config_(config),
      capacity_(CapacityOf(config.capacityCode)),
      sectors_(capacity_ / kSectorSize),
      status_(config.initialStatus & 0xFC),
      status2_(config.initialStatus2 & kStatus2Writable) {}

void SpiNorChip::SetPins(bool cs, bool sck, bool mosi, SimTime now) {
  const bool mosiChanged = mosi != mosi_;
  mosi_ = mosi;
  if (cs != cs_) {
    cs_ = cs;
    if (!cs) {  // a command begins
      phase_ = Phase::Opcode;
      bitsIn_ = 0;
      bytesIn_ = 0;
      shiftIn_ = 0;
      driving_ = io0Driving_ = false;
    } else {
      if (bitsIn_ == 0 && phase_ != Phase::Ignore && phase_ != Phase::Idle) OnCommandEnd(now);
      phase_ = Phase::Idle;
      driving_ = io0Driving_ = false;
    }
  }
  if (sck != sck_) {
    sck_ = sck;
    if (!cs_) {
      if (sck) {
        // MOSI that changes with the rising edge misses its setup time: the old level is taken.
        if (mosiChanged) ++setupViolations_;
        OnRisingEdge(mosiChanged ? !mosi : mosi, now);
      } else if (phase_ == Phase::Output) {
        OnFallingEdge(now);
      } else if (phase_ == Phase::DualOutput) {
        OnDualFallingEdge();
      }
    }
  }
}

void SpiNorChip::OnRisingEdge(bool mosi, SimTime now) {
  if (phase_ == Phase::Ignore || phase_ == Phase::Output || phase_ == Phase::DualOutput ||
      phase_ == Phase::Idle)
    return;
  shiftIn_ = static_cast<uint8_t>((shiftIn_ << 1) | (mosi ? 1 : 0));
  if (++bitsIn_ == 8) {
    bitsIn_ = 0;
    OnByte(shiftIn_, now);
  }
}

void SpiNorChip::OnFallingEdge(SimTime now) {
  statusNow_ = now;
  if (bitsOut_ == 8) {
    shiftOut_ = NextOutputByte();
    bitsOut_ = 0;
  }
  misoLevel_ = (shiftOut_ & (0x80u >> bitsOut_)) != 0;
  ++bitsOut_;
  driving_ = true;
}

// Two bits a clock, most significant first: the higher of each pair on MISO (IO1), the
// lower on MOSI (IO0).
void SpiNorChip::OnDualFallingEdge() {
  if (bitsOut_ == 8) {
    shiftOut_ = NextOutputByte();
    bitsOut_ = 0;
  }
  misoLevel_ = (shiftOut_ & (0x80u >> bitsOut_)) != 0;
  io0Level_ = (shiftOut_ & (0x40u >> bitsOut_)) != 0;
  bitsOut_ += 2;
  driving_ = io0Driving_ = true;
}

void SpiNorChip::OnByte(uint8_t byte, SimTime now) {
  switch (phase_) {
    case Phase::Opcode: {
      opcode_ = byte;
      Settle(now);
      if (byte != kResetDevice) resetEnabled_ = false;
      if (now < powerTransitionEnds_ || (poweredDown_ && byte != kReleasePowerDown)) {
        ++ignoredWhilePoweredDown_;
        phase_ = Phase::Ignore;
        return;
      }
      if (Busy(now) && !HeardWhileBusy(byte)) {
        ++ignoredWhileBusy_;
        phase_ = Phase::Ignore;
        return;
      }
      if (RefusedWhileSuspended(byte)) {
        ++ignoredWhileSuspended_;
        phase_ = Phase::Ignore;
        return;
      }
      const bool wel = (status_ & kWel) != 0;
      address_ = 0;
      addressBytes_ = 0;
      switch (byte) {
        case kReadStatus:
        case kReadStatus2:
        case kJedecId:
          idIndex_ = 0;
          bitsOut_ = 8;
          phase_ = Phase::Output;
          break;
        case kReadData:
        case kFastRead:
        case kFastReadDual:
          phase_ = Phase::Address;
          break;
        case kReleasePowerDown:
          dummyLeft_ = 3;  // then the device ID, for as long as the clock runs
          bitsOut_ = 8;
          phase_ = Phase::Dummy;
          break;
        case kPageProgram:
          pageBuffer_.fill(0xFF);
          pageBytes_ = 0;
          [[fallthrough]];
        case kSectorErase:
        case kBlockErase32:
        case kBlockErase64:
          phase_ = wel ? Phase::Address : Phase::Ignore;
          break;
        case kWriteStatus:
        case kWriteStatus2:
        case kChipErase:
        case kChipErase2:
          phase_ = wel ? Phase::Data : Phase::Ignore;
          break;
        case kWriteEnable:
        case kWriteDisable:
        case kEnableReset:
        case kResetDevice:
        case kPowerDown:
        case kSuspend:
        case kResume:
          phase_ = Phase::Data;
          break;
        default:
          ++unmodelled_;
          lastUnmodelled_ = byte;
          phase_ = Phase::Ignore;
      }
      return;
    }
    case Phase::Address:
      address_ = (address_ << 8) | byte;
      if (++addressBytes_ == 3) {
        address_ &= capacity_ - 1;
        if (opcode_ == kReadData) {
          bitsOut_ = 8;
          phase_ = Phase::Output;
        } else if (opcode_ == kFastRead || opcode_ == kFastReadDual) {
          dummyLeft_ = 1;
          bitsOut_ = 8;
          phase_ = Phase::Dummy;
        } else {
          phase_ = Phase::Data;
        }
      }
      return;
    case Phase::Dummy:
      if (--dummyLeft_ == 0) phase_ = opcode_ == kFastReadDual ? Phase::DualOutput : Phase::Output;
      return;
    case Phase::Data:
      if (opcode_ == kPageProgram) {
        // Past the end of the page the address wraps to the page start.
        pageBuffer_[(address_ + pageBytes_) & (kPageSize - 1)] = byte;
        ++pageBytes_;
      } else if (opcode_ == kWriteStatus && bytesIn_ == 0) {
        newStatus_ = byte;
      } else if ((opcode_ == kWriteStatus && bytesIn_ == 1) || (opcode_ == kWriteStatus2 && bytesIn_ == 0)) {
        newStatus2_ = byte;
      }
      ++bytesIn_;
      return;
    default:
      return;
  }
}

void SpiNorChip::OnCommandEnd(SimTime now) {
  const Timings& t = TimingsOf(config_.timing);
  switch (opcode_) {
    case kWriteEnable:
      if (bytesIn_ == 0) status_ |= kWel;
      break;
    case kWriteDisable:
      if (bytesIn_ == 0) status_ &= static_cast<uint8_t>(~kWel);
      break;
    case kWriteStatus:
      // One byte writes status register 1; a second one writes status register 2 too.
      if (bytesIn_ >= 1) {
        status_ = static_cast<uint8_t>((status_ & kWel) | (newStatus_ & 0xFC));
        if (bytesIn_ >= 2) status2_ = newStatus2_ & kStatus2Writable;
        StartBusy(t.writeStatus, now);
      }
      break;
    case kWriteStatus2:
      if (bytesIn_ >= 1) {
        status2_ = newStatus2_ & kStatus2Writable;
        StartBusy(t.writeStatus, now);
      }
      break;
    case kEnableReset:
      resetEnabled_ = bytesIn_ == 0;
      break;
    case kResetDevice:
      if (bytesIn_ == 0 && resetEnabled_) ResetDevice(now);
      resetEnabled_ = false;
      break;
    case kPowerDown:
      if (bytesIn_ == 0) {
        poweredDown_ = true;
        powerTransitionEnds_ = now + kPowerDownTime;
      }
      break;
    case kReleasePowerDown:
      if (poweredDown_) powerTransitionEnds_ = now + kReleaseTime;
      poweredDown_ = false;
      break;
    case kSuspend:
      if (bytesIn_ == 0) Suspend(now);
      break;
    case kResume:
      if (bytesIn_ == 0) Resume(now);
      break;
    case kPageProgram:
      if (phase_ == Phase::Data && pageBytes_ >= 1) {
        if (TouchesSuspended(address_ & ~(kPageSize - 1), kPageSize)) {
          ++ignoredWhileSuspended_;
        } else if (!IsProtected(address_)) {
          const uint32_t page = address_ & ~(kPageSize - 1);
          Running program;
          program.first = page;
          program.size = kPageSize;
          for (uint32_t i = 0; i < kPageSize; ++i) program.oldPage[i] = Stored(page + i);
          for (uint32_t i = 0; i < kPageSize; ++i)
            if (pageBuffer_[i] != 0xFF) Cell(page + i) &= pageBuffer_[i];
          ++pagePrograms_;
          StartBusy(t.pageProgram, now);
          if (t.pageProgram > 0) {
            program.start = now;
            program.end = busyUntil_;
            running_ = std::move(program);
          }
        }
      }
      break;
    case kSectorErase:
    case kBlockErase32:
    case kBlockErase64: {
      if (phase_ != Phase::Data || bytesIn_ != 0) break;
      const uint32_t size = opcode_ == kSectorErase    ? kSectorSize
                            : opcode_ == kBlockErase32 ? 32u << 10
                                                       : 64u << 10;
      const uint32_t first = address_ & ~(size - 1);
      if (IsProtected(first) || IsProtected(first + size - 1)) break;
      if (TouchesSuspended(first, size)) {
        ++ignoredWhileSuspended_;
        break;
      }
      EraseRange(first, size);
      ++(opcode_ == kSectorErase ? sectorErases_ : blockErases_);
      StartBusy(EraseTime(size), now);
      KeepRunning(now);
      break;
    }
    case kChipErase:
    case kChipErase2:
      // Refused while any block is protected; a protected range always takes in one end.
      if (bytesIn_ != 0 || IsProtected(0) || IsProtected(capacity_ - 1)) break;
      EraseRange(0, capacity_);
      StartBusy(EraseTimesNow().chip, now);
      KeepRunning(now);
      break;
    default:
      break;
  }
}

const EraseTimes& SpiNorChip::EraseTimesNow() const {
  return config_.eraseTimes ? *config_.eraseTimes : TimingsOf(config_.timing).erase;
}

SimTime SpiNorChip::EraseTime(uint32_t size) const {
  const EraseTimes& t = EraseTimesNow();
  if (size == kSectorSize) return t.sector;
  if (size == (32u << 10)) return t.block32;
  return t.block64;
}

void SpiNorChip::StartBusy(SimTime duration, SimTime now) {
  // WEL stays set while the operation runs and clears when it completes.
  busyUntil_ = now + duration;
  clearWelWhenDone_ = true;
  Settle(now);
}

void SpiNorChip::Settle(SimTime now) {
  if (clearWelWhenDone_ && now >= busyUntil_) {
    status_ &= static_cast<uint8_t>(~kWel);
    clearWelWhenDone_ = false;
  }
  if (running_.end != 0 && now >= running_.end) running_ = Running{};
}

void SpiNorChip::KeepRunning(SimTime now) {
  if (Busy(now)) {
    running_.start = now;
    running_.end = busyUntil_;
  } else {
    running_ = Running{};  // done at once: nothing left to stop
  }
}

void SpiNorChip::Interrupt(SimTime now) {
  Settle(now);
  // What runs now went on from where the suspended one stopped, so it is undone first.
  StopPartWay(running_, now);
  StopPartWay(suspended_, suspended_.suspendedAt);
  status2_ &= static_cast<uint8_t>(~kSus);
}

void SpiNorChip::StopPartWay(Running& op, SimTime at) {
  if (op.end == 0) return;
  // The operation went through its cells in address order; those not reached keep their
  // old contents, so a sector can end up half-erased.
  const uint64_t done = static_cast<uint64_t>(op.size) * (std::min(at, op.end) - op.start) /
                        (op.end - op.start);
  if (op.erase) {
    const uint32_t firstSector = op.first / kSectorSize;
    for (size_t i = 0; i < op.oldSectors.size(); ++i) {
      const uint64_t begin = static_cast<uint64_t>(i) * kSectorSize;
      if (begin + kSectorSize <= done) continue;  // erased in full
      auto& slot = sectors_[firstSector + i];
      slot = std::move(op.oldSectors[i]);
      if (begin < done && slot) std::fill_n(slot->begin(), done - begin, uint8_t{0xFF});
    }
  } else {
    for (uint32_t i = static_cast<uint32_t>(done); i < kPageSize; ++i)
      Cell(op.first + i) = op.oldPage[i];
  }
  op = Running{};
}

// 75h: heard only while a sector or block erase or a page program runs and nothing is
// suspended yet. BUSY clears within tSUS and SUS is set; the operation keeps what it had
// left to run. A chip erase or a status write cannot be suspended.
void SpiNorChip::Suspend(SimTime now) {
  Settle(now);
  const bool chipErase = running_.erase && running_.size == capacity_;
  if (!Busy(now) || running_.end == 0 || chipErase || (status2_ & kSus) || now < nextSuspendFrom_)
    return;
  const SimTime stops = std::min(busyUntil_, now + kSuspendTime);
  if (stops == busyUntil_) return;  // it ends within tSUS anyway
  status2_ |= kSus;
  suspendedLeft_ = busyUntil_ - stops;
  busyUntil_ = stops;
  suspended_ = std::move(running_);
  suspended_.suspendedAt = stops;
  running_ = Running{};
}

// 7Ah: heard only with SUS set and nothing running; the operation goes on from where it
// stopped and SUS clears.
void SpiNorChip::Resume(SimTime now) {
  Settle(now);
  if (!(status2_ & kSus) || Busy(now)) return;
  status2_ &= static_cast<uint8_t>(~kSus);
  const SimTime pause = now - suspended_.suspendedAt;
  running_ = std::move(suspended_);
  suspended_ = Running{};
  running_.start += pause;
  running_.end += pause;
  running_.suspendedAt = 0;
  busyUntil_ = now + suspendedLeft_;
  clearWelWhenDone_ = true;
  nextSuspendFrom_ = now + kSuspendTime;
}

// Under a suspended erase no erase and no status write is heard; under a suspended program
// no program and no status write.
bool SpiNorChip::RefusedWhileSuspended(uint8_t opcode) const {
  if (!(status2_ & kSus)) return false;
  if (opcode == kWriteStatus || opcode == kWriteStatus2) return true;
  return suspended_.erase ? IsErase(opcode) : opcode == kPageProgram;
}

// Whether [first, first + size) overlaps what a suspended operation has not finished.
bool SpiNorChip::TouchesSuspended(uint32_t first, uint32_t size) const {
  if (!(status2_ & kSus)) return false;
  return first < suspended_.first + suspended_.size && suspended_.first < first + size;
}

void SpiNorChip::ResetDevice(SimTime now) {
  Interrupt(now);
  status_ &= static_cast<uint8_t>(~kWel);
  clearWelWhenDone_ = false;
  busyUntil_ = now + kResetTime;  // no command is taken while the chip resets
}

void SpiNorChip::PowerLost(SimTime now) {
  Interrupt(now);
  status_ &= static_cast<uint8_t>(~kWel);
  clearWelWhenDone_ = false;
  busyUntil_ = 0;
  poweredDown_ = false;
  powerTransitionEnds_ = 0;
  nextSuspendFrom_ = 0;
  resetEnabled_ = false;
  phase_ = Phase::Idle;
  driving_ = io0Driving_ = false;
  cs_ = true;
}

uint8_t SpiNorChip::StatusRegister(SimTime now) {
  Settle(now);
  return static_cast<uint8_t>(status_ | (Busy(now) ? kBusy : 0));
}

uint8_t SpiNorChip::NextOutputByte() {
  switch (opcode_) {
    case kReadStatus:
      // Status reads repeat for as long as the clock runs and follow the busy state.
      return StatusRegister(statusNow_);
    case kReadStatus2:
      return status2_;
    case kReleasePowerDown:
      return static_cast<uint8_t>(config_.capacityCode - 1);  // 17h for the 16 MiB part
    case kJedecId: {
      const uint8_t id[3] = {config_.manufacturer, config_.memoryType, config_.capacityCode};
      return idIndex_ < 3 ? id[idIndex_++] : 0xFF;
    }
    case kReadData:
    case kFastRead:
    case kFastReadDual: {
      const uint8_t value = Peek(address_);
      address_ = (address_ + 1) & (capacity_ - 1);
      return value;
    }
    default:
      return 0xFF;
  }
}

void SpiNorChip::EraseRange(uint32_t first, uint32_t size) {
  // The old contents are kept until the erase has run its time (see Interrupt).
  Running erase;
  erase.erase = true;
  erase.first = first;
  erase.size = size;
  for (uint32_t s = first / kSectorSize; s < (first + size) / kSectorSize; ++s)
    erase.oldSectors.push_back(std::move(sectors_[s]));
  running_ = std::move(erase);
}

uint8_t& SpiNorChip::Cell(uint32_t address) {
  auto& sector = sectors_[(address & (capacity_ - 1)) / kSectorSize];
  if (!sector) {
    sector = std::make_unique<Sector>();
    sector->fill(0xFF);
  }
  return (*sector)[address % kSectorSize];
}

uint8_t SpiNorChip::Stored(uint32_t address) const {
  address &= capacity_ - 1;
  const auto& sector = sectors_[address / kSectorSize];
  return sector ? (*sector)[address % kSectorSize] : 0xFF;
}

uint8_t SpiNorChip::Peek(uint32_t address) const {
  address &= capacity_ - 1;
  uint8_t value = Stored(address);
  if (config_.stuckBit && config_.stuckBit->address == address) {
    const auto mask = static_cast<uint8_t>(1u << config_.stuckBit->bit);
    value = config_.stuckBit->level ? static_cast<uint8_t>(value | mask)
                                    : static_cast<uint8_t>(value & ~mask);
  }
  return value;
}

void SpiNorChip::Poke(uint32_t address, uint8_t value) { Cell(address) = value; }

bool SpiNorChip::IsProtected(uint32_t address) const {
  // BP0-2 with TB and SEC choose a range at the top or the bottom: 1/64 of the chip doubled
  // per step, or 4 to 32 KiB with SEC; BP 111 is the whole chip. CMP protects the rest instead.
  const unsigned bp = (status_ >> 2) & 7;
  bool inRange = false;
  if (bp == 7) {
    inRange = true;
  } else if (bp != 0) {
    const uint64_t size = (status_ & kSec) ? (uint64_t{kSectorSize} << std::min(bp - 1, 3u))
                                           : (uint64_t{capacity_} / 64) << (bp - 1);
    address &= capacity_ - 1;
    inRange = (status_ & kTb) ? address < size : address + size >= capacity_;
  }
  return (status2_ & kCmp) ? !inRange : inRange;
}

}  // namespace q9::sim
