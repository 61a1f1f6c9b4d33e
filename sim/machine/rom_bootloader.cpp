#include "sim/machine/rom_bootloader.h"

#include <algorithm>
#include <array>

#include "sim/machine/framing.h"

namespace q9::sim {
namespace {

constexpr uint8_t kAck = 0x79;
constexpr uint8_t kNack = 0x1F;
constexpr uint8_t kStrayByte = 0xA5;
constexpr uint32_t kLowestLockBaud = 1200;
constexpr uint32_t kHighestLockBaud = 1'000'000;

uint8_t XorOf(std::span<const uint8_t> bytes) {
  uint8_t sum = 0;
  for (uint8_t b : bytes) sum = static_cast<uint8_t>(sum ^ b);
  return sum;
}

// Device information in system memory (flash size register and unique ID).
constexpr uint32_t kFlashSizeRegister = 0x1FFFF7E0;
constexpr uint32_t kUniqueId = 0x1FFFF7E8;
constexpr std::array<uint8_t, 12> kUniqueIdBytes{0x51, 0x39, 0x00, 0x01, 0x32, 0x33,
                                                  0x47, 0x4D, 0x10, 0x20, 0x30, 0x40};

}  // namespace

RomBootloader::RomBootloader(const MachineOptions& options, std::span<uint8_t> flash,
                             BootloaderEvents& events)
    : options_(options), flash_(flash), events_(events), ram_(kRamSize, 0),
      readProtected_(options.readProtected) {}

void RomBootloader::Start() {
  active_ = true;
  locked_.reset();
  input_.clear();
  expected_ = 0;
  handler_ = nullptr;
}

void RomBootloader::Stop() {
  active_ = false;
  locked_.reset();
  input_.clear();
  expected_ = 0;
  handler_ = nullptr;
}

void RomBootloader::Receive(const WireByte& byte) {
  if (!active_ || options_.dead) return;
  if (!locked_) {
    // The autobaud routine measures 0x7F; it only works for 8 data bits with even parity.
    const LineSettings& s = byte.sender;
    if (byte.value == 0x7F && s.dataBits == 8 && s.parity == Parity::Even &&
        s.baud >= kLowestLockBaud && s.baud <= kHighestLockBaud) {
      locked_ = s;
      Ack(byte.time);
      AwaitCommand();
    }
    return;
  }
  input_.push_back(ReceivedIntact(byte.sender, *locked_) ? byte.value : Garbled(byte.value));
  if (input_.size() >= expected_ && handler_) (this->*handler_)(byte.time);
}

void RomBootloader::Expect(size_t count, Handler handler) {
  input_.clear();
  expected_ = count;
  handler_ = handler;
}

void RomBootloader::AwaitCommand() { Expect(2, &RomBootloader::OnCommand); }

void RomBootloader::Ack(SimTime when) { events_.Send(kAck, std::max(when, busyUntil_)); }
void RomBootloader::Nack(SimTime when) { events_.Send(kNack, std::max(when, busyUntil_)); }

void RomBootloader::Reply(std::span<const uint8_t> bytes, SimTime when) {
  for (uint8_t b : bytes) events_.Send(b, std::max(when, busyUntil_));
}

SimTime RomBootloader::Busy(SimTime now, SimTime duration) {
  busyUntil_ = std::max(now, busyUntil_) + duration;
  return busyUntil_;
}

uint8_t RomBootloader::Version() const {
  switch (options_.personality) {
    case Personality::Stm32F1: return 0x22;
    case Personality::Gd32F1: return 0x10;
    case Personality::Stm32V3: return 0x31;
  }
  return 0x22;
}

uint16_t RomBootloader::ProductId() const {
  switch (options_.personality) {
    case Personality::Stm32F1: return 0x0410;
    case Personality::Gd32F1: return 0x0430;
    case Personality::Stm32V3: return 0x0413;
  }
  return 0x0410;
}

uint32_t RomBootloader::PageSize() const {
  return options_.personality == Personality::Stm32V3 ? 16384 : 1024;
}

std::vector<uint8_t> RomBootloader::CommandList() const {
  const uint8_t erase = options_.personality == Personality::Stm32F1 ? 0x43 : 0x44;
  return {0x00, 0x01, 0x02, 0x11, 0x21, 0x31, erase, 0x63, 0x73, 0x82, 0x92};
}

bool RomBootloader::CommandListed(uint8_t code) const {
  const auto list = CommandList();
  return std::find(list.begin(), list.end(), code) != list.end();
}

bool RomBootloader::ReadByteAt(uint32_t address, uint8_t& value) const {
  if (address >= kFlashBase && address - kFlashBase < flash_.size()) {
    value = flash_[address - kFlashBase];
    return true;
  }
  if (address >= kRamBase && address - kRamBase < ram_.size()) {
    value = ram_[address - kRamBase];
    return true;
  }
  if (address >= kSystemBase && address - kSystemBase < kSystemSize) {
    value = 0;
    const uint32_t kib = static_cast<uint32_t>(flash_.size() / 1024);
    if (address == kFlashSizeRegister) value = static_cast<uint8_t>(kib);
    if (address == kFlashSizeRegister + 1) value = static_cast<uint8_t>(kib >> 8);
    if (address >= kUniqueId && address < kUniqueId + kUniqueIdBytes.size())
      value = kUniqueIdBytes[address - kUniqueId];
    return true;
  }
  return false;
}

bool RomBootloader::Writable(uint32_t address, size_t length) const {
  const uint64_t end = static_cast<uint64_t>(address) + length;
  if (address >= kFlashBase && end <= kFlashBase + static_cast<uint64_t>(flash_.size()))
    return true;
  return address >= kRamBase && end <= kRamBase + static_cast<uint64_t>(ram_.size());
}

bool RomBootloader::AddressFrameValid(const std::vector<uint8_t>& frame, uint32_t& address) {
  if (frame.size() < 5 || XorOf(std::span(frame).first(4)) != frame[4]) return false;
  address = static_cast<uint32_t>(frame[0]) << 24 | static_cast<uint32_t>(frame[1]) << 16 |
            static_cast<uint32_t>(frame[2]) << 8 | frame[3];
  return true;
}

void RomBootloader::MassErase() {
  std::fill(flash_.begin(), flash_.end(), uint8_t{0xFF});
  events_.FlashChanged();
}

void RomBootloader::OnCommand(SimTime now) {
  const uint8_t code = input_[0];
  const bool framed = static_cast<uint8_t>(code ^ input_[1]) == 0xFF;
  AwaitCommand();
  if (!framed || !CommandListed(code)) return Nack(now);
  switch (code) {
    case 0x00: {
      std::vector<uint8_t> reply{kAck, 0, Version()};
      const auto list = CommandList();
      reply.insert(reply.end(), list.begin(), list.end());
      reply[1] = static_cast<uint8_t>(reply.size() - 3);  // bytes that follow, minus one
      reply.push_back(kAck);
      return Reply(reply, now);
    }
    case 0x01: {
      const uint8_t reply[] = {kAck, Version(), 0x00, 0x00, kAck};
      return Reply(reply, now);
    }
    case 0x02: {
      const uint16_t id = ProductId();
      const uint8_t reply[] = {kAck, 0x01, static_cast<uint8_t>(id >> 8),
                               static_cast<uint8_t>(id), kAck};
      return Reply(reply, now);
    }
    case 0x11:
      if (readProtected_) return Nack(now);
      Ack(now);
      return Expect(5, &RomBootloader::OnReadAddress);
    case 0x21:
      if (readProtected_) return Nack(now);
      Ack(now);
      return Expect(5, &RomBootloader::OnGoAddress);
    case 0x31:
      ++writeCount_;
      if (readProtected_) return Nack(now);
      Ack(now);
      return Expect(5, &RomBootloader::OnWriteAddress);
    case 0x43:
      if (readProtected_) return Nack(now);
      Ack(now);
      return Expect(1, &RomBootloader::OnEraseCount);
    case 0x44:
      if (readProtected_) return Nack(now);
      Ack(now);
      return Expect(2, &RomBootloader::OnExtEraseCount);
    case 0x92: {
      Ack(now);
      MassErase();
      readProtected_ = false;
      const SimTime done = Busy(now, kEraseNs);
      Ack(done);
      return events_.SystemReset(done);
    }
    case 0x82: {
      Ack(now);
      readProtected_ = true;
      const SimTime done = Busy(now, kEraseNs);
      Ack(done);
      return events_.SystemReset(done);
    }
    default: {  // write (un)protect: accepted, not modelled beyond the reset
      Ack(now);
      const SimTime done = Busy(now, kEraseNs);
      Ack(done);
      return events_.SystemReset(done);
    }
  }
}

void RomBootloader::OnReadAddress(SimTime now) {
  uint32_t address = 0;
  uint8_t probe = 0;
  const bool ok = AddressFrameValid(input_, address) && ReadByteAt(address, probe);
  if (!ok) {
    AwaitCommand();
    return Nack(now);
  }
  address_ = address;
  Ack(now);
  Expect(2, &RomBootloader::OnReadCount);
}

void RomBootloader::OnReadCount(SimTime now) {
  const uint8_t n = input_[0];
  const bool framed = static_cast<uint8_t>(n ^ input_[1]) == 0xFF;
  AwaitCommand();
  std::vector<uint8_t> reply{kAck};
  for (unsigned i = 0; framed && i <= n; ++i) {
    uint8_t value = 0;
    if (!ReadByteAt(address_ + i, value)) return Nack(now);
    reply.push_back(value);
  }
  if (!framed) return Nack(now);
  Reply(reply, now);
}

void RomBootloader::OnGoAddress(SimTime now) {
  uint32_t address = 0;
  const bool ok = AddressFrameValid(input_, address) && Writable(address, 1);
  AwaitCommand();
  if (!ok) return Nack(now);
  Ack(now);
  events_.Go(address, std::max(now, busyUntil_));
}

void RomBootloader::OnWriteAddress(SimTime now) {
  uint32_t address = 0;
  if (!AddressFrameValid(input_, address) || !Writable(address, 1)) {
    AwaitCommand();
    return Nack(now);
  }
  address_ = address;
  Ack(now);
  Expect(1, &RomBootloader::OnWriteCount);
}

void RomBootloader::OnWriteCount(SimTime /*now*/) {
  count_ = input_[0] + 1u;
  Expect(count_ + 1, &RomBootloader::OnWriteData);
}

void RomBootloader::OnWriteData(SimTime now) {
  const std::vector<uint8_t> frame = input_;
  AwaitCommand();
  const auto data = std::span(frame).first(count_);
  const uint8_t sum = static_cast<uint8_t>(XorOf(data) ^ (count_ - 1));
  const bool faulty = (options_.nackWriteFrom && writeCount_ >= options_.nackWriteFrom) ||
                      (options_.nackWriteOnce && writeCount_ == options_.nackWriteOnce);
  // Flash and RAM are written in whole words: a host must pad a short block with 0xFF.
  const bool wordAligned = address_ % 4 == 0 && count_ % 4 == 0;
  if (sum != frame[count_] || !Writable(address_, count_) || !wordAligned || faulty)
    return Nack(now);
  if (address_ >= kRamBase) {
    std::copy(data.begin(), data.end(), ram_.begin() + (address_ - kRamBase));
    return Ack(now);
  }
  // Programming can only clear bits.
  const size_t offset = address_ - kFlashBase;
  for (size_t i = 0; i < data.size(); ++i) flash_[offset + i] &= data[i];
  events_.FlashChanged();
  Ack(Busy(now, (count_ + 1) / 2 * kHalfWordProgramNs));
}

void RomBootloader::EraseDone(SimTime when) {
  if (options_.silentAfterErase) return;
  if (options_.strayByteBeforeAck) events_.Send(kStrayByte, when);
  Ack(when);
}

void RomBootloader::OnEraseCount(SimTime /*now*/) {
  count_ = input_[0];
  // FF is the global erase and is followed by its checksum 00 alone.
  Expect(count_ == 0xFF ? 1 : count_ + 2, &RomBootloader::OnErasePages);
}

void RomBootloader::OnErasePages(SimTime now) {
  const std::vector<uint8_t> frame = input_;
  AwaitCommand();
  if (count_ == 0xFF) {
    if (frame[0] != 0x00) return Nack(now);
    MassErase();
    return EraseDone(Busy(now, kEraseNs));
  }
  const auto pages = std::span(frame).first(count_ + 1);
  if (static_cast<uint8_t>(XorOf(pages) ^ count_) != frame.back()) return Nack(now);
  for (uint8_t page : pages)
    if (static_cast<size_t>(page + 1) * PageSize() > flash_.size()) return Nack(now);
  for (uint8_t page : pages)
    std::fill_n(flash_.begin() + static_cast<std::ptrdiff_t>(page) * PageSize(), PageSize(),
                uint8_t{0xFF});
  events_.FlashChanged();
  EraseDone(Busy(now, kEraseNs * pages.size()));
}

void RomBootloader::OnExtEraseCount(SimTime /*now*/) {
  count_ = static_cast<unsigned>(input_[0]) << 8 | input_[1];
  // FFFF, FFFE, FFFD: mass erase, bank 1, bank 2; followed by the checksum byte alone.
  Expect(count_ >= 0xFFF0 ? 1 : 2 * (count_ + 1) + 1, &RomBootloader::OnExtErasePages);
}

void RomBootloader::OnExtErasePages(SimTime now) {
  const std::vector<uint8_t> frame = input_;
  AwaitCommand();
  const uint8_t countHi = static_cast<uint8_t>(count_ >> 8);
  const uint8_t countLo = static_cast<uint8_t>(count_);
  if (count_ >= 0xFFF0) {
    if (count_ < 0xFFFD || frame[0] != static_cast<uint8_t>(countHi ^ countLo)) return Nack(now);
    MassErase();
    return EraseDone(Busy(now, kEraseNs));
  }
  const auto pageBytes = std::span(frame).first(2 * (count_ + 1));
  if (static_cast<uint8_t>(XorOf(pageBytes) ^ countHi ^ countLo) != frame.back())
    return Nack(now);
  std::vector<uint32_t> pages;
  for (size_t i = 0; i < pageBytes.size(); i += 2) {
    const uint32_t page = static_cast<uint32_t>(pageBytes[i]) << 8 | pageBytes[i + 1];
    if (static_cast<uint64_t>(page + 1) * PageSize() > flash_.size()) return Nack(now);
    pages.push_back(page);
  }
  for (uint32_t page : pages)
    std::fill_n(flash_.begin() + static_cast<std::ptrdiff_t>(page) * PageSize(), PageSize(),
                uint8_t{0xFF});
  events_.FlashChanged();
  EraseDone(Busy(now, kEraseNs * pages.size()));
}

}  // namespace q9::sim
