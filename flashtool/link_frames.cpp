#include "flashtool/link_frames.h"

#include "wire/fast_link_protocol.h"
#include "wire/flash_tool_protocol.h"
#include "flashtool/crc_unit.h"
#include "flashtool/cycle_clock.h"
#include "flashtool/delay.h"
#include "flashtool/usart.h"

namespace ft {
namespace {

namespace fast = q9::fast;
namespace ftp = q9::ftp;

// While nothing comes, the buffer is looked at every 10 us: far less than a frame's time at
// any rate, and little work for the bus.
constexpr uint32_t kPollTurns = 10 * kTurnsPerUs;
static_assert(kRingSize >= 3 * fast::kMaxFrame, "two frames in flight and one more");
static_assert((kRingSize & (kRingSize - 1)) == 0, "the ring's offsets wrap by a mask");

alignas(4) uint8_t ring[kRingSize];
alignas(4) uint8_t frameBytes[fast::kMaxFrame];
alignas(4) uint8_t sendBytes[fast::kHeaderSize + fast::kCrcSize];  // a frame's header and CRC
uint32_t readAt;  // the next byte not yet taken, as an offset into the ring
uint32_t damaged;
uint8_t lastByte;

uint32_t Available() { return (DmaWriteOffset(kRingSize) - readAt) & (kRingSize - 1); }
uint8_t Peek(uint32_t i) { return ring[(readAt + i) & (kRingSize - 1)]; }
void Take(uint32_t n) { readAt = (readAt + n) & (kRingSize - 1); }
// Passes over one byte that starts no frame.
void Skip() {
  lastByte = Peek(0);
  Take(1);
}

// The frame's bytes into frameBytes, by words where the ring allows.
void CopyOut(uint32_t total) {
  if ((readAt & 3) == 0 && readAt + total <= kRingSize) {
    const auto* from = reinterpret_cast<const uint32_t*>(ring + readAt);
    auto* to = reinterpret_cast<uint32_t*>(frameBytes);
    for (uint32_t i = 0; i < total / 4; ++i) to[i] = from[i];
    return;
  }
  for (uint32_t i = 0; i < total; ++i) frameBytes[i] = Peek(i);
}

bool HeaderFits(uint32_t& length) {
  const uint8_t kind = Peek(1);
  length = Peek(4) | uint32_t{Peek(5)} << 8;
  return Peek(6) == static_cast<uint8_t>(kind ^ 0xFF) && Peek(7) == fast::kSof2 &&
         (length & 3) == 0 && length <= fast::kMaxPayload;
}

}  // namespace

uint32_t Frame::Word(uint32_t index) const { return reinterpret_cast<const uint32_t*>(payload)[index]; }

void LinkBegin() {
  readAt = 0;
  damaged = 0;
  CrcUnitBegin();
  ReceiveByDma(ring, kRingSize);
}

void LinkEnd() { ReceiveByInterrupt(); }

Arrival NextFrame(Frame& frame, const Wait& wait) {
  Deadline bound(wait.ms);
  Deadline gap(fast::kFrameGapMs);
  uint32_t seen = DmaWriteOffset(kRingSize);
  for (;;) {
    while (Available() != 0 && Peek(0) != fast::kSof) {
      const uint8_t b = Peek(0);
      const uint8_t before = lastByte;
      Skip();
      if (!wait.probes) continue;
      if (b == ftp::kProbe) SendByte(ftp::kProbeReply);
      if (b == ftp::kStartDownload && before == ftp::kProbe) return Arrival::OriginalStart;
    }
    const uint32_t available = Available();
    uint32_t length = 0;
    if (available >= fast::kHeaderSize) {
      if (!HeaderFits(length)) {
        Skip();
        continue;
      }
      const uint32_t total = fast::kHeaderSize + length + fast::kCrcSize;
      if (available >= total) {
        CopyOut(total);
        const auto* words = reinterpret_cast<const uint32_t*>(frameBytes);
        const uint32_t checked = (fast::kHeaderSize + length) / 4;
        if (CrcOfWords(words, checked) != words[checked]) {
          ++damaged;
          Skip();  // the frames after it are looked for from its next byte on
          return Arrival::Damaged;
        }
        Take(total);
        lastByte = frameBytes[total - 1];
        frame.kind = frameBytes[1];
        frame.sequence = static_cast<uint16_t>(frameBytes[2] | frameBytes[3] << 8);
        frame.length = static_cast<uint16_t>(length);
        frame.payload = frameBytes + fast::kHeaderSize;
        return Arrival::Frame;
      }
    }
    const uint32_t written = DmaWriteOffset(kRingSize);
    if (written != seen) {
      seen = written;
      gap.Restart();
      if (wait.fromLastByte) bound.Restart();
      continue;
    }
    if (available != 0 && gap.Passed()) {
      ++damaged;
      Skip();  // a frame that stopped half-way
      return Arrival::Damaged;
    }
    if (bound.Passed()) return Arrival::Quiet;
    if (!wait.idle || !wait.idle()) DelayTurns(kPollTurns);
  }
}

// The payload (word-aligned, a multiple of 4 long) goes out from where it lies: a block
// read back needs no copy.
void SendFrame(uint8_t kind, uint16_t sequence, const void* payload, uint32_t length) {
  if (length > fast::kMaxPayload) length = fast::kMaxPayload;
  sendBytes[0] = fast::kSof;
  sendBytes[1] = kind;
  sendBytes[2] = static_cast<uint8_t>(sequence);
  sendBytes[3] = static_cast<uint8_t>(sequence >> 8);
  sendBytes[4] = static_cast<uint8_t>(length);
  sendBytes[5] = static_cast<uint8_t>(length >> 8);
  sendBytes[6] = static_cast<uint8_t>(kind ^ 0xFF);
  sendBytes[7] = fast::kSof2;
  auto* words = reinterpret_cast<uint32_t*>(sendBytes);
  CrcOfWords(words, fast::kHeaderSize / 4);
  const auto* from = static_cast<const uint8_t*>(payload);
  words[fast::kHeaderSize / 4] = CrcMoreWords(static_cast<const uint32_t*>(payload), length / 4);
  for (uint32_t i = 0; i < fast::kHeaderSize; ++i) SendByte(sendBytes[i]);
  for (uint32_t i = 0; i < length; ++i) SendByte(from[i]);
  for (uint32_t i = 0; i < fast::kCrcSize; ++i) SendByte(sendBytes[fast::kHeaderSize + i]);
}

void SendWord(uint8_t kind, uint16_t sequence, uint32_t word) { SendFrame(kind, sequence, &word, 4); }

uint32_t DamagedFrames() { return damaged; }
uint8_t LinkLastByte() { return lastByte; }

}  // namespace ft
