#pragma once
// A port that records what is written and answers reads from a script, with a clock that
// only moves when the code under test sleeps or a read times out.
#include <deque>
#include <string>
#include <vector>

#include "serial/serial_port.h"

namespace q9::test {

class ScriptedClock : public Clock {
 public:
  void SleepMs(uint32_t ms) override { now += ms; }
  uint32_t TickMs() override { return now; }
  uint32_t now = 0;
};

class ScriptedPort : public SerialPort {
 public:
  explicit ScriptedPort(ScriptedClock& clock) : clock_(clock) {}
  bool SetLineSettings(const LineSettings& s) override { line = s; return true; }
  bool SetTimeouts(const Timeouts& t) override { timeouts = t; return true; }
  bool PurgeReceived() override { return true; }
  bool SetRtsLine(bool high) override { lineLog.push_back(high ? "RTS+" : "RTS-"); return true; }
  bool SetDtrLine(bool high) override { lineLog.push_back(high ? "DTR+" : "DTR-"); return true; }
  // Hands over scripted bytes; an empty script costs the whole total timeout.
  size_t Read(uint8_t* buf, size_t n) override {
    size_t got = 0;
    while (got < n && !incoming.empty()) {
      buf[got++] = incoming.front();
      incoming.pop_front();
    }
    clock_.now += got == 0 ? timeouts.readTotalMultiplier * static_cast<uint32_t>(n) +
                                 timeouts.readTotalConstant
                           : timeouts.readInterval;
    return got;
  }
  size_t Write(const uint8_t* buf, size_t n) override {
    written.insert(written.end(), buf, buf + n);
    return n;
  }
  void Close() override { closed = true; }
  bool Lost() const override { return false; }

  LineSettings line;
  Timeouts timeouts;
  std::deque<uint8_t> incoming;
  std::vector<uint8_t> written;
  std::vector<std::string> lineLog;
  bool closed = false;

 private:
  ScriptedClock& clock_;
};

}  // namespace q9::test
