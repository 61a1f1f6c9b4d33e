#pragma once
// The host's side of the fast link, small and strict, for tests against the real flash tool
// on the emulated board: query, rate switch, framed transfer and the report.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "flashlink/fast_frames.h"
#include "wire/fast_link_protocol.h"
#include "wire/flash_tool_protocol.h"
#include "tests/emu/wire_host.h"

namespace q9::sim::test {

struct FastReport {
  std::array<uint8_t, fast::kPositions> state{};
  std::array<uint32_t, fast::kPositions> firstBad{};
  std::array<std::array<uint8_t, 3>, fast::kPositions> jedec{};
  uint32_t written = 0, skipped = 0, damaged = 0;
  uint32_t blockCycles = 0;
};

inline FastReport ParseReport(const fast::LinkFrame& f) {
  FastReport r;
  for (unsigned i = 0; i < fast::kPositions; ++i) {
    const unsigned at = i * fast::kReportEntrySize;
    r.state[i] = f.payload[at + fast::kEntryStateOffset];
    for (unsigned j = 0; j < 3; ++j) r.jedec[i][j] = f.payload[at + fast::kEntryJedecOffset + j];
    r.firstBad[i] = f.Word((at + fast::kEntryFirstBadOffset) / 4);
  }
  r.written = f.Word(fast::kTotalWrittenOffset / 4);
  r.skipped = f.Word(fast::kTotalSkippedOffset / 4);
  r.damaged = f.Word(fast::kTotalDamagedOffset / 4);
  r.blockCycles = f.Word(fast::kBlockCyclesOffset / 4);
  return r;
}

inline bool AllErased(std::span<const uint8_t> block) {
  for (uint8_t b : block)
    if (b != 0xFF) return false;
  return true;
}

class FastLinkHost {
 public:
  static constexpr SimTime kAnswerWait = 200 * kNsPerMs;
  static constexpr SimTime kStepWait = 60'000 * kNsPerMs;

  explicit FastLinkHost(WireHost& wire) : wire_(wire) {}

  void Send(const std::vector<uint8_t>& bytes) { wire_.Send(bytes); }

  // The next frame of `kind` within `timeout`; frames of other kinds are kept in `others`.
  std::optional<fast::LinkFrame> Expect(uint8_t kind, SimTime timeout) {
    const SimTime deadline = wire_.Now() + timeout;
    for (;;) {
      while (auto f = decoder_.Next()) {
        if (f->kind == kind) return f;
        others.push_back(*f);
      }
      if (wire_.Now() >= deadline) return std::nullopt;
      const auto got = wire_.Receive(1, deadline - wire_.Now());
      if (got.empty()) return std::nullopt;
      decoder_.Feed(got);
    }
  }

  // Probe, then the query; the answer's payload.
  std::optional<fast::LinkFrame> Query() {
    wire_.Send({ftp::kProbe});
    if (wire_.Receive(1, kAnswerWait) != std::vector<uint8_t>{ftp::kProbeReply}) return std::nullopt;
    wire_.Send(std::span(fast::kQueryFrame.bytes));
    return Expect(fast::kAnswer, kAnswerWait);
  }

  // The switch, the confirmation at the new rate and its echo. On success the host stays at
  // the new rate; the tool commits with the next frame.
  bool SwitchTo(uint32_t rate) {
    Send(fast::EncodeWordFrame(fast::kSwitch, ++sequence_, rate));
    if (!Expect(fast::kSwitchOk, kAnswerWait)) return false;
    wire_.SetLine(Line(rate));
    Send(std::vector<uint8_t>(std::begin(fast::kSyncPattern), std::end(fast::kSyncPattern)));
    Send(fast::EncodeFrame(fast::kConfirm, ++sequence_, fast::kConfirmPattern));
    const auto echo = Expect(fast::kEcho, kAnswerWait);
    return echo && echo->payload == std::vector<uint8_t>(std::begin(fast::kConfirmPattern),
                                                         std::end(fast::kConfirmPattern));
  }

  // kBegin up to kErased.
  bool Begin(uint32_t start, uint32_t length) {
    const uint32_t words[2] = {start, length};
    beginSequence_ = ++sequence_;
    Send(fast::EncodeFrame(fast::kBegin, beginSequence_,
                           std::span(reinterpret_cast<const uint8_t*>(words), sizeof words)));
    return Expect(fast::kBeginOk, kAnswerWait) && Expect(fast::kErased, kStepWait);
  }

  std::vector<uint8_t> DataFrame(std::span<const uint8_t> image, uint32_t block) {
    return fast::EncodeFrame(fast::kData, static_cast<uint16_t>(block),
                             image.subspan(block * fast::kBlockSize, fast::kBlockSize));
  }

  // Every block of `image` (whole blocks), erased ones skipped, two frames in flight.
  bool Blocks(std::span<const uint8_t> image) {
    const uint32_t blocks = static_cast<uint32_t>(image.size() / fast::kBlockSize);
    std::vector<uint32_t> inFlight;  // the first block after each frame sent
    uint32_t next = 0, acked = 0;
    while (acked < blocks) {
      while (next < blocks && inFlight.size() < 2) {
        const auto block = image.subspan(next * fast::kBlockSize, fast::kBlockSize);
        if (AllErased(block)) {
          Send(fast::EncodeWordFrame(fast::kSkip, static_cast<uint16_t>(next), 1));
        } else {
          Send(DataFrame(image, next));
        }
        inFlight.push_back(++next);
      }
      const auto ack = Expect(fast::kAck, kStepWait);
      if (!ack) return false;
      acked = std::max(acked, ack->Word(0));
      std::erase_if(inFlight, [&](uint32_t end) { return end <= acked; });
    }
    return true;
  }

  std::optional<FastReport> End(uint32_t blocks) {
    Send(fast::EncodeWordFrame(fast::kEnd, ++sequence_, blocks));
    if (!Expect(fast::kEndOk, kAnswerWait)) return std::nullopt;
    const auto report = Expect(fast::kReport, kStepWait);
    if (!report) return std::nullopt;
    return ParseReport(*report);
  }

  std::optional<FastReport> Transfer(std::span<const uint8_t> image, uint32_t start = 0) {
    const auto blocks = static_cast<uint32_t>(image.size() / fast::kBlockSize);
    if (!Begin(start, blocks * fast::kBlockSize) || !Blocks(image)) return std::nullopt;
    return End(blocks);
  }

  // The next frame answering `sequence` within `timeout`, of whatever kind.
  std::optional<fast::LinkFrame> AnswerTo(uint16_t sequence, SimTime timeout) {
    const SimTime deadline = wire_.Now() + timeout;
    for (;;) {
      while (auto f = decoder_.Next()) {
        if (f->sequence == sequence) return f;
        others.push_back(*f);
      }
      if (wire_.Now() >= deadline) return std::nullopt;
      const auto got = wire_.Receive(1, deadline - wire_.Now());
      if (got.empty()) return std::nullopt;
      decoder_.Feed(got);
    }
  }

  // kChips: the nine JEDEC answers, four bytes each.
  std::optional<fast::LinkFrame> Chips() {
    Send(fast::EncodeFrame(fast::kChips, ++sequence_));
    return Expect(fast::kChipsFound, kStepWait);
  }

  // kRead of the block at `address` from `position` (0..8), compared with `compare`; the answer.
  std::optional<fast::LinkFrame> Read(uint32_t address, uint32_t position, uint32_t compare) {
    const uint32_t words[3] = {address, position, compare};
    Send(fast::EncodeFrame(fast::kRead, ++sequence_,
                           std::span(reinterpret_cast<const uint8_t*>(words), sizeof words)));
    return AnswerTo(sequence_, kStepWait);
  }

  bool Bye() {
    Send(fast::EncodeFrame(fast::kBye, ++sequence_));
    return Expect(fast::kByeOk, kAnswerWait).has_value();
  }

  std::vector<fast::LinkFrame> others;

 private:
  WireHost& wire_;
  fast::FrameDecoder decoder_;
  uint16_t sequence_ = 0;
  uint16_t beginSequence_ = 0;
};

}  // namespace q9::sim::test
