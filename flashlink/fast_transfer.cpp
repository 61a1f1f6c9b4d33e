#include "flashlink/fast_transfer.h"

#include <algorithm>
#include <deque>
#include <vector>

#include "flashlink/wait_limits.h"

namespace q9 {
namespace {

// A skip covers at most this many blocks: the flash tool checks a run that long in one go.
constexpr uint32_t kLongestSkip = 64;
// A block sent this often without being taken ends the transfer: the line damages too much.
constexpr int kTriesPerBlock = 8;
// Without an answer for this long the unanswered frames go again: the flash tool's work on
// one frame (a block, or a run of skipped blocks checked) stays well inside it.
constexpr uint32_t kResendMs = 1000;
constexpr uint32_t kCommandWaitMs = 200;
constexpr int kCommandTries = 4;

struct Piece {
  uint32_t first = 0;
  uint32_t count = 0;
  bool data = false;
  size_t Bytes() const { return fast::kHeaderSize + (data ? fast::kBlockSize : 4) + fast::kCrcSize; }
};

bool Erased(std::span<const uint8_t> block) {
  return std::all_of(block.begin(), block.end(), [](uint8_t b) { return b == 0xFF; });
}

// The frames the image goes in: a block each, or a run of erased blocks each, where the flash
// tool skips them.
std::vector<Piece> Pieces(std::span<const uint8_t> image, bool skips) {
  std::vector<Piece> pieces;
  const auto blocks = static_cast<uint32_t>(image.size() / fast::kBlockSize);
  for (uint32_t b = 0; b < blocks; ++b) {
    const bool erased = skips && Erased(image.subspan(b * fast::kBlockSize, fast::kBlockSize));
    if (erased && !pieces.empty() && !pieces.back().data && pieces.back().count < kLongestSkip) {
      ++pieces.back().count;
      continue;
    }
    pieces.push_back(Piece{b, 1, !erased});
  }
  return pieces;
}

std::vector<uint8_t> Encode(const Piece& piece, std::span<const uint8_t> image) {
  const auto sequence = static_cast<uint16_t>(piece.first);
  if (!piece.data) return fast::EncodeWordFrame(fast::kSkip, sequence, piece.count);
  return fast::EncodeFrame(fast::kData, sequence, image.subspan(piece.first * fast::kBlockSize, fast::kBlockSize));
}

uint32_t Elapsed(Clock& clock, uint32_t since) { return static_cast<uint32_t>(clock.TickMs() - since); }

// Frames of kBegin that may wait in the flash tool's buffer while it erases: few enough to
// leave room for the blocks that follow.
constexpr uint32_t kQueuedBegins = 64;
static_assert(kQueuedBegins * (fast::kHeaderSize + 8 + fast::kCrcSize) < 4096 / 2);
// Every wait between two sends of a request stays well inside the flash tool's own bound.
static_assert(2 * kResendMs <= fast::kSessionIdleMs);

enum class EraseWait : uint8_t { Erased, Silent, Damaged };

// kBegin until the flash tool takes it (kBeginOk), then its erase (kErased). The flash tool
// reads no frame while it erases, and once erased answers each kBegin that waited with
// kBeginOk and kErased again: kBegin goes every kCommandWaitMs until taken (a few times),
// then at once after a damaged frame (its answer, most likely) and now and then meanwhile,
// so that a kErased lost on the line is had again as soon as the erase is over.
EraseWait AwaitErased(FastLinkSession& link, Clock& clock, const std::vector<uint8_t>& beginFrame,
                      uint16_t sequence, uint32_t eraseMs) {
  const uint32_t start = clock.TickMs();
  const uint32_t damagedBefore = link.Damaged();
  const uint32_t slowly = std::max(kResendMs, eraseMs / kQueuedBegins);
  constexpr int kMostSends = kCommandTries + static_cast<int>(kQueuedBegins);
  bool taken = false, sendNow = true;
  int sent = 0;
  uint32_t lastSent = start;
  while (!link.Over() && Elapsed(clock, start) < eraseMs) {
    if (sendNow && sent < kMostSends) {
      link.Send(beginFrame);
      ++sent;
      lastSent = clock.TickMs();
    }
    sendNow = false;
    const uint32_t every = sent >= kMostSends ? eraseMs : taken || sent >= kCommandTries ? slowly : kCommandWaitMs;
    const uint32_t since = Elapsed(clock, lastSent);
    const uint32_t wait = std::min(every > since ? every - since : 0, eraseMs - Elapsed(clock, start));
    if (wait == 0) {
      sendNow = true;
      continue;
    }
    const uint32_t damaged = link.Damaged();
    const auto frame = link.Receive(wait, true);
    if (!frame) {
      sendNow = link.Damaged() != damaged || Elapsed(clock, lastSent) >= every;
      continue;
    }
    if (frame->sequence != sequence) continue;
    if (frame->kind == fast::kErased) return EraseWait::Erased;
    if (frame->kind == fast::kBeginOk) taken = true;
  }
  return link.Damaged() != damagedBefore ? EraseWait::Damaged : EraseWait::Silent;
}

void ReadReport(const fast::LinkFrame& report, FastTransferResult& result) {
  for (unsigned i = 0; i < fast::kPositions; ++i) {
    const unsigned at = i * fast::kReportEntrySize;
    FastReportEntry& entry = result.positions[i];
    entry.outcome = OutcomeOf(report.payload[at + fast::kEntryStateOffset]);
    for (unsigned j = 0; j < 3; ++j) entry.jedec[j] = report.payload[at + fast::kEntryJedecOffset + j];
    entry.firstDifference = report.Word((at + fast::kEntryFirstBadOffset) / 4);
  }
  result.written = report.Word(fast::kTotalWrittenOffset / 4);
  result.skipped = report.Word(fast::kTotalSkippedOffset / 4);
  result.damagedAtTool = report.Word(fast::kTotalDamagedOffset / 4);
}

FastTransferResult Transfer(FastLinkSession& link, Clock& clock, std::span<const uint8_t> image,
                            const FastTransferSteps& steps) {
  FastTransferResult result;
  const auto length = static_cast<uint32_t>(image.size());
  const uint32_t blocks = length / fast::kBlockSize;
  const FlashToolWaitLimits limits = WaitLimitsFor(length);

  // The range, then its erase.
  const uint16_t begin = link.NextSequence();
  const uint8_t range[8] = {0, 0, 0, 0, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                            static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
  const EraseWait erase =
      AwaitErased(link, clock, fast::EncodeFrame(fast::kBegin, begin, range), begin, limits.eraseDoneMs);
  if (erase == EraseWait::Damaged) result.end = FastTransferResult::End::Damaged;
  if (erase != EraseWait::Erased) return result;
  steps.erased();

  // The blocks: as many frames in flight as the flash tool holds, with one frame's room spare
  // (at least one frame, whatever it says it holds, and no more than a few).
  const std::vector<Piece> pieces = Pieces(image, link.Answer().capabilities & fast::kCapSkip);
  const size_t window =
      std::clamp<size_t>(link.Answer().bufferBytes, 2 * fast::kMaxFrame, 16 * fast::kMaxFrame) -
      fast::kMaxFrame;
  std::deque<size_t> inFlight;
  size_t inFlightBytes = 0, next = 0;
  uint32_t taken = 0, lastProgress = clock.TickMs();
  int tries = 0;  // sends of the frame that holds block `taken`, beyond the first
  auto goBackTo = [&](uint32_t block) {
    next = static_cast<size_t>(std::partition_point(pieces.begin(), pieces.end(),
                                                    [&](const Piece& p) { return p.first + p.count <= block; }) -
                               pieces.begin());
    inFlight.clear();
    inFlightBytes = 0;
    ++result.resent;
    return ++tries <= kTriesPerBlock;
  };
  while (taken < blocks) {
    if (link.Stopped()) return result;
    while (next < pieces.size() && (inFlight.empty() || inFlightBytes + pieces[next].Bytes() <= window)) {
      link.Send(Encode(pieces[next], image));
      inFlightBytes += pieces[next].Bytes();
      inFlight.push_back(next++);
    }
    const auto reply = link.Receive(kResendMs);
    if (!reply) {
      if (link.Over() || Elapsed(clock, lastProgress) > limits.frameStallMs) return result;
      if (!goBackTo(taken)) return result.end = FastTransferResult::End::Damaged, result;
      continue;
    }
    if (reply->kind == fast::kNak && reply->Word(0) >= taken) {
      if (!goBackTo(reply->Word(0))) return result.end = FastTransferResult::End::Damaged, result;
    } else if (reply->kind == fast::kAck && reply->Word(0) > taken && reply->Word(0) <= blocks) {
      taken = reply->Word(0);
      tries = 0;
      lastProgress = clock.TickMs();
      while (!inFlight.empty() && pieces[inFlight.front()].first + pieces[inFlight.front()].count <= taken) {
        inFlightBytes -= pieces[inFlight.front()].Bytes();
        inFlight.pop_front();
      }
      steps.progress(static_cast<int>(uint64_t{taken} * 100 / blocks));
    }
  }
  steps.allSent();

  // The end, and the report once every chip is checked. The flash tool answers kEnd at once
  // and reports when its checks are done; a kEnd or report lost on the way is asked for again.
  const uint16_t end = link.NextSequence();
  const auto endFrame = fast::EncodeWordFrame(fast::kEnd, end, blocks);
  const uint32_t asked = clock.TickMs();
  bool endTaken = false;
  while (Elapsed(clock, asked) < limits.verifyReportMs && !link.Over()) {
    link.Send(endFrame);
    const uint32_t slice = endTaken ? kResendMs : kCommandWaitMs;
    const uint32_t sent = clock.TickMs();
    while (Elapsed(clock, sent) < slice) {
      const auto frame = link.Receive(slice - Elapsed(clock, sent));
      if (!frame) break;
      if (frame->sequence != end) continue;
      if (frame->kind == fast::kEndOk) endTaken = true;
      if (frame->kind == fast::kReport && frame->payload.size() >= fast::kReportSize) {
        ReadReport(*frame, result);
        result.end = FastTransferResult::End::Reported;
        return result;
      }
    }
  }
  return result;
}

}  // namespace

ChipOutcome OutcomeOf(uint8_t state) {
  switch (state) {
    case fast::kForeign: return ChipOutcome::Foreign;
    case fast::kVerified: return ChipOutcome::Verified;
    case fast::kDiffers: return ChipOutcome::Differs;
    case fast::kTooSmall: return ChipOutcome::TooSmall;
    case fast::kTimedOut: return ChipOutcome::TimedOut;
    case fast::kNotWritten: return ChipOutcome::NotWritten;
    default: return ChipOutcome::NoChip;
  }
}

FastTransferResult FastTransfer(FastLinkSession& link, Clock& clock, std::span<const uint8_t> image,
                                const FastTransferSteps& steps) {
  FastTransferResult result = Transfer(link, clock, image, steps);
  if (result.end != FastTransferResult::End::Reported && link.Stopped())
    result.end = FastTransferResult::End::Stopped;
  return result;
}

}  // namespace q9
