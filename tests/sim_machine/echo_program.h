#pragma once
// A stand-in program for the machine's seam: it echoes each byte plus one at the flash
// tool's 460800 8N1, 100 us after the byte has arrived.
#include <algorithm>
#include <deque>
#include <vector>

#include "sim/machine/framing.h"
#include "sim/mcu_program.h"

namespace q9::sim {

inline constexpr LineSettings kToolLine{460800, 8, Parity::None, 1};
inline constexpr SimTime kEchoDelay = 100 * kNsPerUs;

class EchoProgram : public McuProgram {
 public:
  void Start(SimTime now, uint32_t vectorBase) override {
    running_ = true;
    ++starts;
    lastVectorBase = vectorBase;
    pending_.clear();
    txFree_ = now;
  }
  void Stop() override {
    running_ = false;
    ++stops;
  }
  bool Running() const override { return running_; }
  void ReceiveByte(const WireByte& byte) override {
    received.push_back(byte.time);
    if (!ReceivedIntact(byte.sender, kToolLine)) return;
    txFree_ = std::max(byte.time + kEchoDelay, txFree_) + CharTime(kToolLine);
    pending_.push_back({static_cast<uint8_t>(byte.value + 1), kToolLine, txFree_});
  }
  SimTime RunUntil(SimTime until, std::vector<WireByte>& out) override {
    if (!running_ || pending_.empty() || pending_.front().time > until) {
      ranUntil = std::max(ranUntil, until);
      return until;
    }
    out.push_back(pending_.front());
    pending_.pop_front();
    ranUntil = std::max(ranUntil, out.back().time);
    return out.back().time;
  }
  void FlashChanged() override { ++flashChanges; }

  int starts = 0, stops = 0, flashChanges = 0;
  uint32_t lastVectorBase = 0;
  SimTime ranUntil = 0;
  std::vector<SimTime> received;

 private:
  bool running_ = false;
  std::deque<WireByte> pending_;
  SimTime txFree_ = 0;
};

}  // namespace q9::sim
