#include "flashlink/fast_link.h"

#include <algorithm>
#include <array>

#include "wire/flash_tool_protocol.h"

namespace q9 {
namespace {

constexpr LineSettings Line(uint32_t baud) { return LineSettings{baud, 8, Parity::None, 1}; }
// A read returns when the bytes asked for are in, 20 ms after the last byte, or after 20 ms
// plus 1 ms a byte.
constexpr Timeouts kFrameTimeouts{20, 1, 20, 20, 500};
constexpr uint32_t kProbeWaitMs = 600;
// The flash tool answers at once; the bounds leave room for a busy host, or a simulated
// machine behind a pseudo-terminal that runs behind real time.
constexpr uint32_t kSwitchAnswerWaitMs = 500;
constexpr uint32_t kEchoWaitMs = 250;
// After a switch that did not hold, the flash tool is looked for at the base rate this often.
constexpr int kResyncTries = 3;
// After a confirmation that failed, both sides are back at the base rate once the flash
// tool's own bounds have passed.
constexpr uint32_t kRevertWaitMs = fast::kConfirmWaitMs + fast::kCommitWaitMs + 150;
constexpr uint32_t kInstantReadMs = 5;
constexpr uint32_t kEmptyReadPauseMs = 20;

bool ToolMakes(uint32_t clockHz, uint32_t rate) {
  if (rate == 0) return false;
  const uint32_t divider = (clockHz + rate / 2) / rate;
  if (divider < 16) return false;
  const uint64_t made = clockHz / divider;
  const uint64_t off = made > rate ? made - rate : rate - made;
  return off * 1000 <= uint64_t{rate} * fast::kRateTolerancePermille;
}

bool SamePayload(const fast::LinkFrame& frame, std::span<const uint8_t> expected) {
  return std::equal(frame.payload.begin(), frame.payload.end(), expected.begin(), expected.end());
}

}  // namespace

FastLinkSession::FastLinkSession(SerialPort& port, Clock& clock, const StopRequest* stop)
    : port_(port), clock_(clock), stop_(stop), rate_(fast::kBaseBaud) {}

void FastLinkSession::Send(const std::vector<uint8_t>& frame) {
  if (!Stopped()) port_.Write(frame.data(), frame.size());
}

std::optional<fast::LinkFrame> FastLinkSession::Receive(uint32_t limitMs, bool untilDamaged) {
  const uint32_t start = clock_.TickMs();
  const uint32_t damagedBefore = decoder_.Damaged();
  std::array<uint8_t, fast::kMaxFrame> bytes{};
  for (;;) {
    if (auto frame = decoder_.Next()) return frame;
    if (untilDamaged && decoder_.Damaged() != damagedBefore) return std::nullopt;
    if (Over() || static_cast<uint32_t>(clock_.TickMs() - start) >= limitMs) return std::nullopt;
    const uint32_t before = clock_.TickMs();
    const size_t got = port_.Read(bytes.data(), std::min(decoder_.Wanted(), bytes.size()));
    if (got != 0) {
      decoder_.Feed(std::span(bytes.data(), got));
      continue;
    }
    decoder_.DropPartial();
    // A port that fails at once (an adapter pulled out) must not make this a busy loop.
    if (static_cast<uint32_t>(clock_.TickMs() - before) < kInstantReadMs)
      SleepUnlessStopped(clock_, stop_, kEmptyReadPauseMs);
  }
}

std::optional<fast::LinkFrame> FastLinkSession::Request(const std::vector<uint8_t>& frame, uint8_t kind,
                                                        uint16_t sequence, uint32_t everyMs, int tries) {
  for (int attempt = 0; attempt < tries && !Over(); ++attempt) {
    Send(frame);
    const uint32_t sent = clock_.TickMs();
    while (static_cast<uint32_t>(clock_.TickMs() - sent) < everyMs) {
      const auto reply = Receive(everyMs - static_cast<uint32_t>(clock_.TickMs() - sent), true);
      if (!reply) break;
      if (reply->kind == kind && reply->sequence == sequence) return reply;
    }
  }
  return std::nullopt;
}

bool FastLinkSession::Open() {
  port_.SetTimeouts(kFrameTimeouts);
  port_.PurgeReceived();
  decoder_.Clear();
  const uint8_t probe = ftp::kProbe;
  port_.Write(&probe, 1);
  // The probe's answer must be the first byte, as in the original protocol.
  const uint32_t start = clock_.TickMs();
  uint8_t reply = 0;
  while (port_.Read(&reply, 1) == 0) {
    if (Over() || static_cast<uint32_t>(clock_.TickMs() - start) >= kProbeWaitMs) return false;
  }
  return reply == ftp::kProbeReply && Query();
}

bool FastLinkSession::Query() {
  const std::vector<uint8_t> query(std::begin(fast::kQueryFrame.bytes), std::end(fast::kQueryFrame.bytes));
  // A flash tool without the fast link stays silent: one try. An answer that came damaged
  // earns a second one.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const uint32_t damagedBefore = decoder_.Damaged();
    const auto answer = Request(query, fast::kAnswer, fast::kQuerySequence, kAnswerWaitMs, 1);
    if (answer && answer->payload.size() >= fast::kAnswerSize) {
      answer_.version = answer->Word(fast::kAnswerVersionOffset / 4);
      answer_.capabilities = answer->Word(fast::kAnswerCapsOffset / 4);
      answer_.clockHz = answer->Word(fast::kAnswerClockOffset / 4);
      answer_.bufferBytes = answer->Word(fast::kAnswerBufferOffset / 4);
      return answer_.version >= 1;
    }
    if (decoder_.Damaged() == damagedBefore) return false;
  }
  return false;
}

bool FastLinkSession::Negotiate(uint32_t maxBaud) {
  if (!(answer_.capabilities & fast::kCapBaudSwitch)) return true;
  for (uint32_t rate : fast::kRates) {
    if (rate <= fast::kBaseBaud) break;
    if (Stopped()) return false;
    if ((maxBaud != 0 && rate > maxBaud) || !ToolMakes(answer_.clockHz, rate)) continue;
    // The port must take the rate (the adapter's driver refuses what it cannot make); it is
    // asked while the line is quiet, and put back at once.
    const bool taken = port_.SetLineSettings(Line(rate));
    port_.SetLineSettings(Line(fast::kBaseBaud));
    if (!taken) continue;
    if (SwitchTo(rate)) {
      rate_ = rate;
      return true;
    }
    // Both sides are back at the base rate: the flash tool must still answer there.
    bool found = false;
    for (int attempt = 0; attempt < kResyncTries && !found && !Over(); ++attempt) found = Query();
    if (!found) return false;
  }
  return true;
}

bool FastLinkSession::SwitchTo(uint32_t rate) {
  const uint16_t sequence = NextSequence();
  Send(fast::EncodeWordFrame(fast::kSwitch, sequence, rate));
  const uint32_t asked = clock_.TickMs();
  std::optional<fast::LinkFrame> answer;
  while (!answer && static_cast<uint32_t>(clock_.TickMs() - asked) < kSwitchAnswerWaitMs) {
    auto frame = Receive(kSwitchAnswerWaitMs - static_cast<uint32_t>(clock_.TickMs() - asked));
    if (!frame) break;
    if (frame->sequence == sequence && (frame->kind == fast::kSwitchOk || frame->kind == fast::kRefused))
      answer = std::move(frame);
  }
  if (answer && answer->kind == fast::kRefused) return false;
  bool confirmed = false;
  if (answer && port_.SetLineSettings(Line(rate))) {
    std::vector<uint8_t> confirm(std::begin(fast::kSyncPattern), std::end(fast::kSyncPattern));
    const uint16_t confirmSequence = NextSequence();
    const auto frame = fast::EncodeFrame(fast::kConfirm, confirmSequence, fast::kConfirmPattern);
    confirm.insert(confirm.end(), frame.begin(), frame.end());
    const auto echo = Request(confirm, fast::kEcho, confirmSequence, kEchoWaitMs, 2);
    confirmed = echo && SamePayload(*echo, fast::kConfirmPattern);
  }
  if (confirmed) return true;
  // The flash tool goes back to the base rate on its own once its bounds have passed.
  port_.SetLineSettings(Line(fast::kBaseBaud));
  const uint32_t waited = static_cast<uint32_t>(clock_.TickMs() - asked);
  if (waited < kRevertWaitMs) SleepUnlessStopped(clock_, stop_, kRevertWaitMs - waited);
  port_.PurgeReceived();
  decoder_.Clear();
  return false;
}

}  // namespace q9
