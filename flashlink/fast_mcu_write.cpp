/*
 * Sends an MCU image to the flash tool in three steps that depend on their order: the range is
 * announced and erased, the blocks follow in a sliding window, and the end frame carries the CRC
 * that the report is held against. AwaitErased handles the first step and Write drives all three,
 * giving up with Silent when an expected answer does not come. FastMcuWrite then turns Silent into
 * Stopped where a stop was requested, and McuWriteFailureText words the result.
 */
#include "flashlink/fast_mcu_write.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <vector>

namespace q9 {
namespace {

constexpr uint32_t kCommandWaitMs = 200;
constexpr int kCommandTries = 4;
// Counts resends since the last acknowledged progress, not over the whole image: the ninth without
// progress ends the write.
constexpr int kTriesPerBlock = 8;
// Page erase is at most 40 ms a page: the range's erase, with room for a slow host.
constexpr uint32_t kEraseBaseMs = 2000;
constexpr uint32_t kEraseEachPageMs = 50;
// One block: 512 half-words at up to 70 us each, with its read-back.
constexpr uint32_t kResendMs = 1000;
constexpr uint32_t kBlockStallMs = 3000;
// The report: the range read once for its CRC.
constexpr uint32_t kReportMs = 2000;

// The unsigned difference stays right when a 32-bit tick count wraps: since 0xFFFFFFF0 and now
// 0x10 give 32 ms.
uint32_t Elapsed(Clock& clock, uint32_t since) { return static_cast<uint32_t>(clock.TickMs() - since); }

std::string Hex32(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// The block sent at `place`: 1, 2, ..., n - 1, then 0 (the vector table) last.
uint32_t BlockAt(uint32_t place, uint32_t blocks) { return place + 1 < blocks ? place + 1 : 0; }

// The CRC the tool computes over the flash, here over the image padded with 0xFF.
uint32_t CrcOf(const std::vector<uint8_t>& padded) {
  uint32_t crc = fast::kCrcStart;
  // Takes four bytes at a time as a little-endian word, so the size must be a multiple of 4;
  // padding to whole blocks sees to that.
  for (size_t i = 0; i < padded.size(); i += 4)
    crc = fast::CrcWord(crc, padded[i] | uint32_t{padded[i + 1]} << 8 | uint32_t{padded[i + 2]} << 16 |
                                 uint32_t{padded[i + 3]} << 24);
  return crc;
}

// kMcuBegin until the tool takes it and has erased the range; kRefused ends it at once.
FastMcuWriteResult::End AwaitErased(FastLinkSession& link, Clock& clock, const std::vector<uint8_t>& frame,
                                    uint16_t sequence, uint32_t eraseMs) {
  // Written means only "erased" here; Write sets its result back to Silent before it sends a
  // block.
  const uint32_t start = clock.TickMs();
  bool taken = false;
  for (int sent = 0; !link.Over() && Elapsed(clock, start) < eraseMs;) {
    if (!taken && sent < kCommandTries) {
      link.Send(frame);
      ++sent;
    }
    const uint32_t left = eraseMs - Elapsed(clock, start);
    // Short waits leave time to send again; once the tool has taken the frame or the sends are
    // used up, one wait may last for all the time left.
    const auto reply = link.Receive(taken || sent >= kCommandTries ? left : std::min(left, kCommandWaitMs));
    if (!reply || reply->sequence != sequence) continue;
    // Accepted even when kMcuBeginOk was lost, since the erase implies that the range was taken.
    if (reply->kind == fast::kMcuErased) return FastMcuWriteResult::End::Written;
    if (reply->kind == fast::kMcuBeginOk) taken = true;
    if (reply->kind == fast::kRefused) return FastMcuWriteResult::End::Refused;
  }
  return FastMcuWriteResult::End::Silent;
}

FastMcuWriteResult Write(FastLinkSession& link, Clock& clock, std::span<const uint8_t> image, uint32_t pageSize,
                         const std::function<void(int)>& progress) {
  FastMcuWriteResult result;
  // Rounds up, so a last partial block is sent whole with 0xFF behind the image.
  const auto blocks = static_cast<uint32_t>((image.size() + fast::kBlockSize - 1) / fast::kBlockSize);
  std::vector<uint8_t> padded(size_t{blocks} * fast::kBlockSize, 0xFF);
  std::copy(image.begin(), image.end(), padded.begin());

  const uint16_t begin = link.NextSequence();
  const uint32_t range[3] = {fast::kMcuFlashStart, static_cast<uint32_t>(image.size()), pageSize};
  std::vector<uint8_t> rangeBytes(sizeof range);
  for (size_t i = 0; i < rangeBytes.size(); ++i) rangeBytes[i] = static_cast<uint8_t>(range[i / 4] >> (8 * (i % 4)));
  // pageSize must not be 0. With 3072 padded bytes and 2048-byte pages this gives 2 pages, hence a
  // 2100 ms limit.
  const uint32_t pages = static_cast<uint32_t>((padded.size() + pageSize - 1) / pageSize);
  result.end = AwaitErased(link, clock, fast::EncodeFrame(fast::kMcuBegin, begin, rangeBytes), begin,
                           kEraseBaseMs + kEraseEachPageMs * pages);
  if (result.end != FastMcuWriteResult::End::Written) return result;
  // From here on, every early return reports Silent.
  result.end = FastMcuWriteResult::End::Silent;

  // The blocks: as many in flight as the tool holds, with one frame's room spare.
  auto encode = [&](uint32_t place) {
    // The sequence is the place in the sending order, not the block's position in flash: with 4
    // blocks, places 0, 1, 2, 3 carry blocks 1, 2, 3, 0.
    const auto block = std::span(padded).subspan(size_t{BlockAt(place, blocks)} * fast::kBlockSize, fast::kBlockSize);
    return fast::EncodeFrame(fast::kMcuData, static_cast<uint16_t>(place), block);
  };
  // Counted in frames: the clamp gives room for 2 to 16, less the spare one, so 1 to 15 are in
  // flight even if the tool reports 0 bytes.
  const size_t window =
      std::clamp<size_t>(link.Answer().bufferBytes, 2 * fast::kMaxFrame, 16 * fast::kMaxFrame) / fast::kMaxFrame - 1;
  // Both count places in sending order. next never falls below taken, or the unsigned next - taken
  // would wrap and stop all sending.
  uint32_t taken = 0, next = 0, lastProgress = clock.TickMs();
  int tries = 0;
  while (taken < blocks) {
    if (link.Stopped()) return result;
    while (next < blocks && next - taken < window) link.Send(encode(next++));
    const auto reply = link.Receive(kResendMs);
    if (!reply) {
      if (link.Over() || Elapsed(clock, lastProgress) > kBlockStallMs || ++tries > kTriesPerBlock) return result;
      // Goes back to the first unacknowledged place, so everything in flight is sent again.
      next = taken;
      continue;
    }
    // A kNak names the place to resume from; one below taken is stale and is passed over. taken
    // itself moves only on a kAck.
    if (reply->kind == fast::kNak && reply->Word(0) >= taken && reply->Word(0) <= blocks) {
      if (++tries > kTriesPerBlock) return result;
      next = reply->Word(0);
    } else if (reply->kind == fast::kAck && reply->Word(0) > taken && reply->Word(0) <= blocks) {
      // An acknowledgement is cumulative: a 5 after a 2 settles places 2, 3 and 4 at once.
      taken = reply->Word(0);
      // A late kAck can overtake a resend: with next back at 3, a kAck of 5 moves it to 5.
      next = std::max(next, taken);
      tries = 0;
      lastProgress = clock.TickMs();
      // Called without a check, so progress must hold a function.
      progress(static_cast<int>(uint64_t{taken} * 100 / blocks));
    }
  }

  // The end names the image's CRC: a flash that differs has its vector table erased by the
  // tool before it reports.
  const uint16_t end = link.NextSequence();
  const uint32_t expected = CrcOf(padded);
  const uint32_t endWords[2] = {blocks, expected};
  std::vector<uint8_t> endBytes(sizeof endWords);
  for (size_t i = 0; i < endBytes.size(); ++i) endBytes[i] = static_cast<uint8_t>(endWords[i / 4] >> (8 * (i % 4)));
  const auto report = link.Request(fast::EncodeFrame(fast::kMcuEnd, end, endBytes), fast::kMcuReport, end,
                                   kReportMs, kCommandTries);
  // A missing or short report leaves the result at Silent, although all blocks were taken.
  if (!report || report->payload.size() < fast::kMcuReportSize) return result;
  result.status = static_cast<uint8_t>(report->Word(fast::kMcuReportStatusOffset / 4));
  result.address = report->Word(fast::kMcuReportAddressOffset / 4);
  // The tool's own verdict is not enough: kMcuWritten with another CRC still ends as Failed.
  const bool sameCrc = report->Word(fast::kMcuReportCrcOffset / 4) == expected;
  result.end = result.status == fast::kMcuWritten && sameCrc ? FastMcuWriteResult::End::Written
                                                             : FastMcuWriteResult::End::Failed;
  return result;
}

}  // namespace

FastMcuWriteResult FastMcuWrite(FastLinkSession& link, Clock& clock, std::span<const uint8_t> image,
                                uint32_t pageSize, const std::function<void(int)>& progress) {
  FastMcuWriteResult result = Write(link, clock, image, pageSize, progress);
  // Only Silent is replaced, so a stop requested after a Written, Failed or Refused outcome does
  // not hide it.
  if (result.end == FastMcuWriteResult::End::Silent && link.Stopped()) result.end = FastMcuWriteResult::End::Stopped;
  return result;
}

std::string McuWriteFailureText(const FastMcuWriteResult& result) {
  using End = FastMcuWriteResult::End;
  const std::string at = Hex32(result.address);
  switch (result.end) {
    case End::Written: return {};
    case End::Refused: return "The flash tool did not take the MCU image's range";
    case End::Silent: return "The flash tool stopped answering while it wrote the MCU flash";
    case End::Stopped: return {};
    case End::Failed: break;
  }
  // Only Failed gets here. The default also covers kMcuWritten with a CRC that differs.
  switch (result.status) {
    case fast::kMcuLocked: return "Write failed at " + at + ": the MCU flash page is write-protected";
    case fast::kMcuEraseFailed: return "Erase failed at " + at + ": the MCU flash page did not erase";
    case fast::kMcuProgramFailed: return "Write failed at " + at + ": the MCU flash did not take the half-word";
    default: return "Verify failed: the MCU flash does not hold the image; its vector table was erased again";
  }
}

}  // namespace q9
