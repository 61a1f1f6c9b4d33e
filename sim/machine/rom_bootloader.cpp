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

// Under read protection only these are served; everything else is refused with NACK.
bool AllowedWhileProtected(uint8_t code) {
  return code == 0x00 || code == 0x01 || code == 0x02 || code == 0x92;
}

}  // namespace

RomBootloader::RomBootloader(const MachineOptions& options, std::span<uint8_t> flash,
                             std::span<uint8_t> ram, BootloaderEvents& events)
    : options_(options), traits_(TraitsOf(options.personality)), flash_(flash), ram_(ram),
      units_(EraseUnits(traits_, static_cast<uint32_t>(flash.size()))), events_(events),
      readProtected_(options.readProtected), uniqueId_(options.uniqueId.value_or(FreshUniqueId())) {}

void RomBootloader::Start(SimTime when, bool started) {
  active_ = true;
  listensFrom_ = started ? when : when + options_.romStartup.value_or(traits_.romStartup);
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
    // Until its start-up is over the ROM does not watch the RX pin; it measures a sync from
    // the start bit's falling edge, so one that began earlier is lost whole.
    if (byte.time < listensFrom_ + CharTime(byte.sender)) return;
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

SimTime RomBootloader::FlashWork(SimTime now, SimTime duration, const std::vector<EraseUnit>& areas) {
  std::erase_if(running_, [&](const FlashOp& op) { return op.end <= now; });
  FlashOp op;
  op.areas = areas;
  for (const EraseUnit& a : areas)
    op.before.insert(op.before.end(), flash_.begin() + a.offset, flash_.begin() + a.offset + a.size);
  op.start = std::max(now, busyUntil_);
  busyUntil_ = op.end = op.start + duration;
  running_.push_back(std::move(op));
  return busyUntil_;
}

void RomBootloader::PowerLost(SimTime at) {
  // Latest first, so that bytes two operations touched end as the earlier one left them.
  for (auto op = running_.rbegin(); op != running_.rend(); ++op) {
    if (at >= op->end) continue;
    const uint64_t total = op->before.size();
    const uint64_t done = at <= op->start ? 0 : total * (at - op->start) / (op->end - op->start);
    uint64_t index = 0;
    for (const EraseUnit& a : op->areas) {
      for (uint32_t i = 0; i < a.size; ++i, ++index)
        if (index >= done) flash_[a.offset + i] = op->before[index];
    }
  }
  running_.clear();
  busyUntil_ = 0;
  Stop();
  events_.FlashChanged();
}

std::vector<uint8_t> RomBootloader::CommandList() const {
  return {0x00, 0x01, 0x02, 0x11, 0x21, 0x31, traits_.eraseCommand, 0x63, 0x73, 0x82, 0x92};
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
  for (const AddressRange& area : traits_.systemAreas) {
    if (!area.Contains(address)) continue;
    value = 0;
    const uint32_t kib = static_cast<uint32_t>(flash_.size() / 1024);
    if (address == traits_.flashSizeRegister) value = static_cast<uint8_t>(kib);
    if (address == traits_.flashSizeRegister + 1) value = static_cast<uint8_t>(kib >> 8);
    if (address - traits_.uniqueId < uniqueId_.size()) value = uniqueId_[address - traits_.uniqueId];
    return true;
  }
  return false;
}

bool RomBootloader::Writable(uint32_t address, size_t length) const {
  const uint64_t end = static_cast<uint64_t>(address) + length;
  if (address >= kFlashBase && end <= kFlashBase + static_cast<uint64_t>(flash_.size()))
    return true;
  return address >= kRamBase + kBootloaderRamSize && end <= kRamBase + static_cast<uint64_t>(ram_.size());
}

bool RomBootloader::AddressFrameValid(const std::vector<uint8_t>& frame, uint32_t& address) {
  if (frame.size() < 5 || XorOf(std::span(frame).first(4)) != frame[4]) return false;
  address = static_cast<uint32_t>(frame[0]) << 24 | static_cast<uint32_t>(frame[1]) << 16 |
            static_cast<uint32_t>(frame[2]) << 8 | frame[3];
  return true;
}

std::vector<EraseUnit> RomBootloader::WholeFlash() const {
  return {EraseUnit{0, static_cast<uint32_t>(flash_.size())}};
}

void RomBootloader::Erase(const std::vector<EraseUnit>& units) {
  for (const EraseUnit& u : units)
    std::fill_n(flash_.begin() + u.offset, u.size, uint8_t{0xFF});
  events_.FlashChanged();
}

bool RomBootloader::UnitsFromNumbers(const std::vector<uint32_t>& numbers,
                                     std::vector<EraseUnit>& units) const {
  units.clear();
  for (uint32_t n : numbers) {
    if (n >= units_.size()) return false;  // no such page or sector: the whole command is refused
    units.push_back(units_[n]);
  }
  return true;
}

void RomBootloader::OnCommand(SimTime now) {
  const uint8_t code = input_[0];
  const bool framed = static_cast<uint8_t>(code ^ input_[1]) == 0xFF;
  AwaitCommand();
  if (!framed || !CommandListed(code)) return Nack(now);
  if (readProtected_ && !AllowedWhileProtected(code)) {
    if (code == 0x31) ++writeCount_;
    return Nack(now);
  }
  switch (code) {
    case 0x00: {
      std::vector<uint8_t> reply{kAck, 0, traits_.bootloaderVersion};
      const auto list = CommandList();
      reply.insert(reply.end(), list.begin(), list.end());
      reply[1] = static_cast<uint8_t>(reply.size() - 3);  // bytes that follow, minus one
      reply.push_back(kAck);
      return Reply(reply, now);
    }
    case 0x01: {
      const uint8_t reply[] = {kAck, traits_.bootloaderVersion, 0x00, 0x00, kAck};
      return Reply(reply, now);
    }
    case 0x02: {
      const uint16_t id = traits_.productId;
      const uint8_t reply[] = {kAck, 0x01, static_cast<uint8_t>(id >> 8),
                               static_cast<uint8_t>(id), kAck};
      return Reply(reply, now);
    }
    case 0x11:
      Ack(now);
      return Expect(5, &RomBootloader::OnReadAddress);
    case 0x21:
      Ack(now);
      return Expect(5, &RomBootloader::OnGoAddress);
    case 0x31:
      ++writeCount_;
      Ack(now);
      return Expect(5, &RomBootloader::OnWriteAddress);
    case 0x43:
      Ack(now);
      return Expect(1, &RomBootloader::OnEraseCount);
    case 0x44:
      Ack(now);
      return Expect(2, &RomBootloader::OnExtEraseCount);
    case 0x92: {
      Ack(now);
      const SimTime done = FlashWork(now, kEraseNs, WholeFlash());
      Erase(WholeFlash());
      readProtected_ = false;
      Ack(done);
      return events_.SystemReset(done);
    }
    case 0x82: {
      Ack(now);
      readProtected_ = true;
      const SimTime done = FlashWork(now, kEraseNs, {});
      Ack(done);
      return events_.SystemReset(done);
    }
    default: {  // write (un)protect: accepted, not modelled beyond the reset
      Ack(now);
      const SimTime done = FlashWork(now, kEraseNs, {});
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
  const auto offset = static_cast<uint32_t>(address_ - kFlashBase);
  const SimTime done = FlashWork(now, (count_ + 1) / 2 * kHalfWordProgramNs, {{offset, count_}});
  for (size_t i = 0; i < data.size(); ++i) flash_[offset + i] &= data[i];
  events_.FlashChanged();
  Ack(done);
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
    const SimTime done = FlashWork(now, kEraseNs, WholeFlash());
    Erase(WholeFlash());
    return EraseDone(done);
  }
  const auto pages = std::span(frame).first(count_ + 1);
  if (static_cast<uint8_t>(XorOf(pages) ^ count_) != frame.back()) return Nack(now);
  std::vector<EraseUnit> units;
  if (!UnitsFromNumbers(std::vector<uint32_t>(pages.begin(), pages.end()), units)) return Nack(now);
  const SimTime done = FlashWork(now, kEraseNs * units.size(), units);
  Erase(units);
  EraseDone(done);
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
    const SimTime done = FlashWork(now, kEraseNs, WholeFlash());
    Erase(WholeFlash());
    return EraseDone(done);
  }
  const auto pageBytes = std::span(frame).first(2 * (count_ + 1));
  if (static_cast<uint8_t>(XorOf(pageBytes) ^ countHi ^ countLo) != frame.back())
    return Nack(now);
  std::vector<uint32_t> numbers;
  for (size_t i = 0; i < pageBytes.size(); i += 2)
    numbers.push_back(static_cast<uint32_t>(pageBytes[i]) << 8 | pageBytes[i + 1]);
  std::vector<EraseUnit> units;
  if (!UnitsFromNumbers(numbers, units)) return Nack(now);
  const SimTime done = FlashWork(now, kEraseNs * units.size(), units);
  Erase(units);
  EraseDone(done);
}

}  // namespace q9::sim
