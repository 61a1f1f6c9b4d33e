#include "flashlink/fast_frames.h"

#include <algorithm>

namespace q9::fast {

uint32_t LinkFrame::Word(size_t index) const {
  uint32_t word = 0;
  for (size_t i = 0; i < 4; ++i) {
    const size_t at = 4 * index + i;
    if (at < payload.size()) word |= uint32_t{payload[at]} << (8 * i);
  }
  return word;
}

uint32_t FrameCrc(std::span<const uint8_t> bytes) {
  uint32_t crc = kCrcStart;
  for (size_t i = 0; i + 4 <= bytes.size(); i += 4)
    crc = CrcWord(crc, bytes[i] | uint32_t{bytes[i + 1]} << 8 | uint32_t{bytes[i + 2]} << 16 |
                           uint32_t{bytes[i + 3]} << 24);
  return crc;
}

std::vector<uint8_t> EncodeFrame(uint8_t kind, uint16_t sequence, std::span<const uint8_t> payload) {
  const size_t length = (payload.size() + 3) / 4 * 4;
  std::vector<uint8_t> frame(kHeaderSize + length + kCrcSize, 0);
  frame[0] = kSof;
  frame[1] = kind;
  frame[2] = static_cast<uint8_t>(sequence);
  frame[3] = static_cast<uint8_t>(sequence >> 8);
  frame[4] = static_cast<uint8_t>(length);
  frame[5] = static_cast<uint8_t>(length >> 8);
  frame[6] = static_cast<uint8_t>(kind ^ 0xFF);
  frame[7] = kSof2;
  std::copy(payload.begin(), payload.end(), frame.begin() + kHeaderSize);
  const uint32_t crc = FrameCrc(std::span(frame).first(kHeaderSize + length));
  for (size_t i = 0; i < kCrcSize; ++i) frame[kHeaderSize + length + i] = static_cast<uint8_t>(crc >> (8 * i));
  return frame;
}

std::vector<uint8_t> EncodeWordFrame(uint8_t kind, uint16_t sequence, uint32_t word) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
                            static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 24)};
  return EncodeFrame(kind, sequence, bytes);
}

void FrameDecoder::Feed(std::span<const uint8_t> bytes) {
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

void FrameDecoder::DropPartial() {
  if (!buffer_.empty() && buffer_.front() == kSof) buffer_.erase(buffer_.begin());
}

size_t FrameDecoder::Wanted() const {
  if (buffer_.empty() || buffer_[0] != kSof) return kHeaderSize;
  if (buffer_.size() < kHeaderSize) return kHeaderSize - buffer_.size();
  const size_t length = buffer_[4] | size_t{buffer_[5]} << 8;
  const size_t total = kHeaderSize + std::min<size_t>(length, kMaxPayload) + kCrcSize;
  return total > buffer_.size() ? total - buffer_.size() : 1;
}

std::optional<LinkFrame> FrameDecoder::Next() {
  size_t at = 0;
  std::optional<LinkFrame> found;
  while (at < buffer_.size()) {
    if (buffer_[at] != kSof) {
      ++at;
      continue;
    }
    if (buffer_.size() - at < kHeaderSize) break;  // wait for the rest of the header
    const uint8_t kind = buffer_[at + 1];
    const size_t length = buffer_[at + 4] | size_t{buffer_[at + 5]} << 8;
    if (buffer_[at + 6] != static_cast<uint8_t>(kind ^ 0xFF) || buffer_[at + 7] != kSof2 ||
        length % 4 != 0 || length > kMaxPayload) {
      ++at;
      continue;
    }
    const size_t total = kHeaderSize + length + kCrcSize;
    if (buffer_.size() - at < total) break;  // wait for the rest of the frame
    const std::span<const uint8_t> checked(buffer_.data() + at, kHeaderSize + length);
    const uint8_t* crc = buffer_.data() + at + kHeaderSize + length;
    const uint32_t sent = crc[0] | uint32_t{crc[1]} << 8 | uint32_t{crc[2]} << 16 | uint32_t{crc[3]} << 24;
    if (FrameCrc(checked) != sent) {
      ++damaged_;
      ++at;
      continue;
    }
    LinkFrame frame;
    frame.kind = kind;
    frame.sequence = static_cast<uint16_t>(buffer_[at + 2] | buffer_[at + 3] << 8);
    frame.payload.assign(checked.begin() + kHeaderSize, checked.end());
    found = std::move(frame);
    at += total;
    break;
  }
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(at));
  return found;
}

}  // namespace q9::fast
