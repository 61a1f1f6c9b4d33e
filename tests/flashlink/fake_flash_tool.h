#pragma once
// Test doubles for the flash-tool link: a virtual clock, a serial port that plays the flash
// tool's side of the protocol with scripted answers, timings and faults, and an opener.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "wire/flash_tool_protocol.h"
#include "serial/serial_port.h"

namespace q9::test {

// Virtual time. Starts close to the wrap of the 32-bit tick so that every wait in the code
// under test is also checked across the wrap.
class FakeClock : public Clock {
 public:
  explicit FakeClock(uint32_t start = 0xFFFFF000u) : start_(start) {}
  void SleepMs(uint32_t ms) override { elapsed += ms; }
  uint32_t TickMs() override { return static_cast<uint32_t>(start_ + elapsed); }
  void AdvanceTo(uint64_t at) {
    if (at > elapsed) elapsed = at;
  }
  uint64_t elapsed = 0;  // ms since the test began

 private:
  uint32_t start_;
};

// What the scripted flash tool does. Times are virtual milliseconds after the byte that
// triggers the answer.
struct FlashToolScript {
  bool answerProbe = true;
  uint8_t probeReply = ftp::kProbeReply;
  std::vector<uint8_t> noiseBeforeProbeReply;  // bytes that arrive before the probe reply
  bool sendReady = true;
  uint32_t readyMs = 60;
  uint32_t eraseMs = 100;
  uint32_t blockMs = 30;
  uint32_t verifyMs = 200;
  bool answerErase = true;
  std::optional<size_t> stallAtBlock;  // no BlockDone for this block (0-based)
  bool sendReport = true;
  size_t reportSumBytes = 18;          // fewer: the report breaks off
  // The adapter is pulled after the header: every read then fails at once without waiting
  // out its time-out, and writes go nowhere.
  bool unpluggedAfterHeader = false;
  // Whether the port then tells that its device is gone (a backend that cannot tell leaves
  // the wait to its bound).
  bool lossReported = true;
  // Bytes sent before every awaited answer after the probe; the awaited byte itself is
  // left out of them.
  std::vector<uint8_t> noise;
  // Positions (bit n-1 for position n) whose chip holds what was sent; the others report
  // that no chip answered there.
  uint16_t fittedMask = 0x00F;
  // Sums reported instead of the computed ones, per position (index 0 = position 1).
  std::vector<std::pair<size_t, uint16_t>> sumOverrides;
};

class FakeFlashTool : public SerialPort {
 public:
  FakeFlashTool(FakeClock& clock, FlashToolScript script) : clock_(clock), script_(script) {}

  bool SetLineSettings(const LineSettings& s) override {
    lineSettings = s;
    return true;
  }
  bool SetTimeouts(const Timeouts& t) override {
    timeouts = t;
    return true;
  }
  bool PurgeReceived() override {
    ++purges;
    pending_.clear();
    return true;
  }
  bool SetRtsLine(bool high) override {
    rts = high;
    return true;
  }
  bool SetDtrLine(bool high) override {
    dtr = high;
    return true;
  }
  size_t Read(uint8_t* buf, size_t n) override;
  size_t Write(const uint8_t* buf, size_t n) override;
  void Close() override { ++closes; }
  bool Lost() const override { return unplugged_ && script_.lossReported; }

  // What the host did.
  std::optional<LineSettings> lineSettings;
  std::optional<Timeouts> timeouts;
  int purges = 0;
  int closes = 0;
  std::optional<bool> rts, dtr;
  std::vector<size_t> writeSizes;        // one entry per Write call
  std::vector<uint8_t> header;           // the HeaderBlock as received
  std::vector<std::vector<uint8_t>> blocks;

 private:
  enum class State { Command, Header, Blocks, Finished };
  void Take(uint8_t b);
  void Answer(uint64_t at, uint8_t b, bool withNoise = true);
  void SendReport(uint64_t at);
  uint32_t HeaderLength() const;

  FakeClock& clock_;
  FlashToolScript script_;
  std::deque<std::pair<uint64_t, uint8_t>> pending_;  // (arrival time, byte)
  State state_ = State::Command;
  uint8_t previous_ = 0;
  std::vector<uint8_t> current_;
  size_t blocksExpected_ = 0;
  bool unplugged_ = false;
};

// Hands out a forwarding handle to one FakeFlashTool, or fails as told.
class FakeOpener : public PortOpener {
 public:
  explicit FakeOpener(SerialPort* target) : target_(target) {}
  std::unique_ptr<SerialPort> Open(const std::string& name, PortPurpose purpose,
                                   OpenError* error) override;

  bool fail = false;
  std::vector<std::pair<std::string, PortPurpose>> opens;

 private:
  SerialPort* target_;
};

}  // namespace q9::test
