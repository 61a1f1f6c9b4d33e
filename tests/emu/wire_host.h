#pragma once
// A host at the other end of the MCU's serial line, in virtual time: it puts bytes on the
// line back to back at its own rate and collects what the MCU sends.
#include <deque>
#include <span>
#include <vector>

#include "sim/mcu_program.h"

namespace q9::sim::test {

inline LineSettings Line(uint32_t baud, Parity parity = Parity::None) {
  LineSettings s;
  s.baud = baud;
  s.dataBits = 8;
  s.parity = parity;
  s.stopBits = 1;
  return s;
}

class WireHost {
 public:
  explicit WireHost(McuProgram& mcu, LineSettings line = Line(460800), SimTime start = 0)
      : mcu_(mcu), line_(line), now_(start) {}

  SimTime Now() const { return now_; }
  void SetLine(LineSettings line) { line_ = line; }

  // Queues bytes on the line from now on; they arrive one character time apart.
  void Send(std::span<const uint8_t> bytes) {
    for (uint8_t b : bytes) {
      lineFree_ = std::max(lineFree_, now_) + CharTime(line_);
      mcu_.ReceiveByte(WireByte{b, line_, lineFree_});
    }
  }
  void Send(std::initializer_list<uint8_t> bytes) { Send(std::span(bytes.begin(), bytes.size())); }

  // Runs the MCU until `count` bytes have come back or `timeout` has passed.
  std::vector<uint8_t> Receive(size_t count, SimTime timeout) {
    const SimTime deadline = now_ + timeout;
    while (inbox_.size() < count && now_ < deadline && mcu_.Running()) {
      std::vector<WireByte> out;
      now_ = mcu_.RunUntil(deadline, out);
      for (const WireByte& b : out) {
        inbox_.push_back(b);
        received.push_back(b);
      }
    }
    if (!mcu_.Running()) now_ = deadline;
    std::vector<uint8_t> got;
    while (!inbox_.empty() && got.size() < count) {
      got.push_back(inbox_.front().value);
      inbox_.pop_front();
    }
    return got;
  }
  // Lets time pass, collecting whatever arrives.
  void Idle(SimTime duration) { Receive(SIZE_MAX, duration); }
  std::vector<uint8_t> Pending() { return Receive(inbox_.size(), 0); }

  std::vector<WireByte> received;  // every byte with its time, in order

 private:
  McuProgram& mcu_;
  LineSettings line_;
  SimTime now_;
  SimTime lineFree_ = 0;
  std::deque<WireByte> inbox_;
};

}  // namespace q9::sim::test
