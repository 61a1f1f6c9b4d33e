#include "serial/bootloader_link.h"

#include <algorithm>
#include <cstdio>

#include "serial/mcu_identity.h"

namespace q9 {

std::unique_ptr<SerialPort> OpenBootloaderPort(PortOpener& ports, const std::string& name,
                                               OpenError* error, const StopRequest* stop) {
  OpenError why = OpenError::None;
  std::unique_ptr<SerialPort> port = ports.Open(name, PortPurpose::Bootloader, &why);
  if (error) *error = port ? OpenError::None : why;
  if (!port) return nullptr;
  port->WatchStop(stop);
  // Results are ignored: a port that refuses its settings shows up as a failed sync.
  port->SetLineSettings(kBootloaderLine);
  port->PurgeReceived();
  return port;
}

BootloaderLink::BootloaderLink(SerialPort& port, Clock& clock, LinkState& link,
                               const StopRequest* stop)
    : port_(port), clock_(clock), link_(link), stop_(stop),
      reply_(std::make_unique<std::array<uint8_t, kReplyCapacity>>()) {
  reply_->fill(0);
}

bool BootloaderLink::SetRts(bool level) { return port_.SetRtsLine(level); }

bool BootloaderLink::SetDtr(bool level) {
  return port_.SetDtrLine(link_.dtrInverted ? !level : level);
}

void BootloaderLink::ResetToBootloaderQuickly() {
  SetRts(true);
  SetDtr(false);
  Pause(kQuickResetHoldMs);
  SetDtr(true);
  Pause(kQuickResetWaitMs);
}

void BootloaderLink::ResetToBootloader() {
  SetRts(false);
  SetDtr(true);
  Pause(100);
  SetRts(true);
  SetDtr(false);
  Pause(100);
  SetDtr(true);
  Pause(200);
}

void BootloaderLink::ResetToRun() {
  SetRts(false);
  Pause(100);
  SetDtr(true);
  Pause(20);
  SetDtr(false);
  Pause(50);
  SetDtr(true);
  Pause(20);
}

void BootloaderLink::Pause(uint32_t ms) { SleepUnlessStopped(clock_, stop_, ms, true); }

bool BootloaderLink::ActivateBootloader() {
  port_.SetTimeouts(kBootloaderTimeouts);
  port_.PurgeReceived();
  const bool polarityAtEntry = link_.dtrInverted;
  sync_ = {};
  const uint32_t start = clock_.TickMs();
  // The short reset first. After a missed sync (a ROM that starts slowly, the other DTR
  // polarity) six long ones, the polarity flipped after each one without ACK: after six it
  // is back.
  if (!Stopped() && SyncAfter(&BootloaderLink::ResetToBootloaderQuickly, start)) return true;
  for (int attempt = 0; attempt < 6; ++attempt) {
    if (Stopped()) {
      link_.dtrInverted = polarityAtEntry;  // a stopped attempt said nothing about it
      return false;
    }
    if (SyncAfter(&BootloaderLink::ResetToBootloader, start)) return true;
    link_.dtrInverted = !link_.dtrInverted;
  }
  return false;
}

bool BootloaderLink::SyncAfter(void (BootloaderLink::*reset)(), uint32_t start) {
  ++sync_.resets;
  (link_.dtrInverted ? sync_.dtrInverted : sync_.dtrNormal) = true;
  (this->*reset)();
  const bool acked = SendSync();
  sync_.ms = static_cast<uint32_t>(clock_.TickMs() - start);
  if (!acked && replyLength_ == 1) sync_.answers.push_back(lastAckByte_);
  return acked;
}

std::string DescribeSyncAttempts(const SyncAttempts& attempts) {
  std::string text;
  bool allEchoes = !attempts.answers.empty();
  for (size_t i = 0; i < attempts.answers.size(); ++i) {
    char byte[8];
    std::snprintf(byte, sizeof byte, "%s0x%02X", i == 0 ? "" : ", ", attempts.answers[i]);
    text += byte;
    allEchoes = allEchoes && attempts.answers[i] == kSyncByte;
  }
  text = text.empty() ? "no byte came back" : text + " came back instead of ACK";
  if (allEchoes) text += " (the sync byte itself: an echo)";
  char tried[128];
  std::snprintf(tried, sizeof tried,
                " to %u sync%s after resets into the bootloader, DTR %s, over %.1f s",
                attempts.resets, attempts.resets == 1 ? "" : "s",
                attempts.dtrNormal && attempts.dtrInverted ? "normal and inverted"
                : attempts.dtrInverted                     ? "inverted"
                                                           : "normal",
                attempts.ms / 1000.0);
  return text + tried;
}

bool BootloaderLink::SendSync() {
  port_.PurgeReceived();
  WriteByte(kSyncByte);
  return ReadAck();
}

bool BootloaderLink::ReadAck() {
  if (Stopped()) {
    NothingRead();
    return false;
  }
  uint8_t b = 0;
  const size_t got = port_.Read(&b, 1);
  replyLength_ = static_cast<uint32_t>(got);
  lastAckByte_ = b;
  nackSeen_ = got == 1 && b == kNack;
  return got == 1 && b == kAck;
}

bool BootloaderLink::WaitAck() { return WaitAckFor(kWaitAckLimitMs); }

bool BootloaderLink::WaitAckFor(uint32_t limitMs) {
  const uint32_t start = clock_.TickMs();
  uint8_t b = 0;
  nackSeen_ = false;
  for (;;) {
    if (Stopped()) {
      NothingRead();
      return false;
    }
    const size_t got = port_.Read(&b, 1);
    replyLength_ = static_cast<uint32_t>(got);
    if (got == 1 && b == kAck) return true;
    if (got == 1 && b == kNack) nackSeen_ = true;
    if (port_.Lost()) return false;
    // Each empty read ends at its timeout, so this is reached within one read of the limit.
    if (static_cast<uint32_t>(clock_.TickMs() - start) > limitMs) return false;
  }
}

size_t BootloaderLink::WriteByte(uint8_t b) { return Stopped() ? 0 : port_.Write(&b, 1); }

uint8_t BootloaderLink::ReadByte() {
  uint8_t b = 0;
  if (!Stopped()) port_.Read(&b, 1);
  return b;
}

size_t BootloaderLink::NothingRead() {
  replyLength_ = 0;
  return 0;
}

size_t BootloaderLink::ReadReply(size_t n) {
  if (Stopped()) return NothingRead();
  if (n > kReplyCapacity) n = kReplyCapacity;
  const size_t got = port_.Read(reply_->data(), n);
  replyLength_ = static_cast<uint32_t>(got);
  return got;
}

size_t BootloaderLink::ReadFixedReply(size_t n) {
  if (Stopped()) return NothingRead();
  if (n > kReplyCapacity) n = kReplyCapacity;
  uint8_t* reply = reply_->data();
  size_t got = n == 0 ? 0 : port_.Read(reply, 1);
  if (got == 1 && reply[0] == kAck && n > 1) got += port_.Read(reply + 1, n - 1);
  replyLength_ = static_cast<uint32_t>(got);
  return got;
}

size_t BootloaderLink::ReadCountedReply() {
  if (Stopped()) return NothingRead();
  uint8_t* reply = reply_->data();
  size_t got = port_.Read(reply, 1);
  if (got == 1 && reply[0] == kAck) {
    got += port_.Read(reply + 1, 1);
    // N + 1 bytes and the closing ACK: at most 258 bytes in all, well inside the buffer.
    if (got == 2) got += port_.Read(reply + 2, size_t{reply[1]} + 2);
  }
  replyLength_ = static_cast<uint32_t>(got);
  return got;
}

bool BootloaderLink::ReplyContains(uint8_t b) const {
  const size_t n = replyLength_ < kReplyCapacity ? replyLength_ : kReplyCapacity;
  for (size_t i = 0; i < n; ++i)
    if ((*reply_)[i] == b) return true;
  return false;
}

void BootloaderLink::SendCommand(uint8_t code) {
  if (Stopped()) return;
  const uint8_t frame[2] = {code, static_cast<uint8_t>(code ^ 0xFF)};
  port_.Write(frame, sizeof frame);
}

void BootloaderLink::SendAddress(uint32_t address) {
  if (Stopped()) return;
  uint8_t frame[5] = {static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16),
                      static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address), 0};
  frame[4] = static_cast<uint8_t>(frame[0] ^ frame[1] ^ frame[2] ^ frame[3]);
  port_.Write(frame, sizeof frame);
}

void BootloaderLink::SendCount(unsigned n) {
  if (Stopped()) return;
  const auto count = static_cast<uint8_t>((n - 1u) & 0xFFu);
  const uint8_t frame[2] = {count, static_cast<uint8_t>(count ^ 0xFF)};
  port_.Write(frame, sizeof frame);
}

void BootloaderLink::SendBlock(std::span<uint8_t> buffer) {
  if (buffer.empty() || Stopped()) return;
  uint8_t sum = 0;
  for (size_t i = 0; i + 1 < buffer.size(); ++i) sum = static_cast<uint8_t>(sum ^ buffer[i]);
  buffer.back() = sum;
  port_.Write(buffer.data(), buffer.size());
}

bool BootloaderLink::WriteMemory(uint32_t address, std::span<const uint8_t> data) {
  if (data.empty() || data.size() > kWriteMemoryMaxBytes) return false;
  SendCommand(kCmdWriteMemory);
  if (!ReadAck()) return false;
  SendAddress(address);
  if (!ReadAck()) return false;
  const size_t sent = (data.size() + 3) / 4 * 4;
  std::array<uint8_t, kWriteMemoryMaxBytes + 2> frame;
  frame.fill(0xFF);
  frame[0] = static_cast<uint8_t>(sent - 1);
  std::copy(data.begin(), data.end(), frame.begin() + 1);
  uint8_t sum = 0;
  for (size_t i = 0; i < sent + 1; ++i) sum = static_cast<uint8_t>(sum ^ frame[i]);
  frame[sent + 1] = sum;
  port_.Write(frame.data(), sent + 2);
  return ReadAck();
}

bool BootloaderLink::WriteMemoryRetried(uint32_t address, std::span<const uint8_t> data) {
  for (int attempt = 0; attempt < kWriteMemoryAttempts && !Stopped(); ++attempt) {
    if (attempt > 0) port_.PurgeReceived();
    if (WriteMemory(address, data)) return true;
  }
  return false;
}

uint8_t IdentifyChip(BootloaderLink& link, BootloaderIdentity& identity) {
  link.SendCommand(kCmdGet);
  link.ReadCountedReply();
  if (link.ReplyLength() == 0 || link.ReplyBuffer()[0] != kAck) return 0;
  TakeGetReply(link, identity);
  uint8_t kind = kChipStm32;
  if (link.ReplyLength() >= 3) {
    const uint8_t version = link.ReplyBuffer()[2];
    if (version < 0x20 || version == 0x22) kind = kChipGd32;
  }
  link.SendCommand(kCmdGetId);
  link.ReadCountedReply();
  TakeGetIdReply(link, identity);
  AskProductIdAgainIfLost(link, identity);
  if (identity.productId == 0x0430) kind = kChipGd32;
  return kind;
}

}  // namespace q9
