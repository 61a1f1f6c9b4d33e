#pragma once
// The host's side of the fast link's session (wire/fast_link_protocol.h): the capability query
// after the original probe, the rates proposed fastest first and each confirmed by a round
// trip, and frames sent and received over the port with bounded waits.
#include <cstdint>
#include <optional>
#include <vector>

#include "flashlink/fast_frames.h"
#include "serial/serial_port.h"
#include "serial/stop_request.h"

namespace q9 {

struct FastAnswer {
  uint32_t version = 0;
  uint32_t capabilities = 0;
  uint32_t clockHz = 0;      // the bus clock of the flash tool's USART
  uint32_t bufferBytes = 0;  // what it holds unread
};

class FastLinkSession {
 public:
  // How long the query's answer may take: the adapter's turnaround and the flash tool's
  // command loop, which looks every 5 ms, with room for a busy host (or a simulated machine
  // that runs behind real time). A flash tool without the fast link costs this once.
  static constexpr uint32_t kAnswerWaitMs = 500;

  // Once `stop` is requested, nothing more is sent and every wait ends.
  FastLinkSession(SerialPort& port, Clock& clock, const StopRequest* stop = nullptr);

  // Probe (0xE5, answered by 0xE6) and the query at the base rate. False when the probe or
  // the query went unanswered; the caller then goes on with the original protocol.
  bool Open();
  const FastAnswer& Answer() const { return answer_; }

  // Proposes the rates of fast::kRates from the fastest down to `maxBaud` (0: no cap) that the
  // flash tool's clock makes and the port accepts, each confirmed by a round trip; stays at
  // the base rate when none holds. False when the flash tool stopped answering.
  bool Negotiate(uint32_t maxBaud);
  uint32_t Rate() const { return rate_; }

  uint16_t NextSequence() { return ++sequence_; }
  void Send(const std::vector<uint8_t>& frame);
  // The next frame with a good CRC within `limitMs`; nothing when none came or the port is
  // gone, and with `untilDamaged` also as soon as a frame fails its CRC.
  std::optional<fast::LinkFrame> Receive(uint32_t limitMs, bool untilDamaged = false);
  // Sends `frame` and waits for a frame of `kind` answering `sequence`, sending it again every
  // `everyMs`, or at once when a damaged frame came (the answer, most likely), up to `tries`
  // times in all. Frames of other kinds are passed over.
  std::optional<fast::LinkFrame> Request(const std::vector<uint8_t>& frame, uint8_t kind,
                                         uint16_t sequence, uint32_t everyMs, int tries);
  // Frames from the flash tool that failed their CRC.
  uint32_t Damaged() const { return decoder_.Damaged(); }
  bool Lost() const { return port_.Lost(); }
  bool Stopped() const { return StopRequested(stop_); }
  // The port is gone or a stop was requested: no wait goes on.
  bool Over() const { return Lost() || Stopped(); }

 private:
  bool SwitchTo(uint32_t rate);
  bool Query();

  SerialPort& port_;
  Clock& clock_;
  const StopRequest* stop_;
  fast::FrameDecoder decoder_;
  FastAnswer answer_;
  uint32_t rate_;
  uint16_t sequence_ = 0;
};

}  // namespace q9
