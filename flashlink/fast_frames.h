#pragma once
// Frames of the fast link (wire/fast_link_protocol.h) on the host's side: encoding, and a decoder
// that takes bytes as they come, skips what is no frame, and hands out whole frames whose CRC
// holds.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "wire/fast_link_protocol.h"

namespace q9::fast {

struct LinkFrame {
  uint8_t kind = 0;
  uint16_t sequence = 0;
  std::vector<uint8_t> payload;
  uint32_t Word(size_t index) const;  // little-endian; 0 past the payload's end
};

// CRC-32/MPEG-2 over little-endian words; `bytes` is a multiple of 4 long.
uint32_t FrameCrc(std::span<const uint8_t> bytes);

// The frame's bytes; the payload is padded with zeros to a multiple of 4.
std::vector<uint8_t> EncodeFrame(uint8_t kind, uint16_t sequence, std::span<const uint8_t> payload = {});
std::vector<uint8_t> EncodeWordFrame(uint8_t kind, uint16_t sequence, uint32_t word);

class FrameDecoder {
 public:
  void Feed(std::span<const uint8_t> bytes);
  // The next whole frame with a good CRC; bytes before it that make no frame are dropped.
  std::optional<LinkFrame> Next();
  // Frames dropped for a bad CRC so far.
  uint32_t Damaged() const { return damaged_; }
  // A frame begun but not finished is given up (its bytes stopped coming, or its start was
  // noise that looked like one): what follows its first byte is looked at again.
  void DropPartial();
  // How many more bytes finish the frame under way (a header's worth when none is).
  size_t Wanted() const;
  void Clear() { buffer_.clear(); }

 private:
  std::vector<uint8_t> buffer_;
  uint32_t damaged_ = 0;
};

}  // namespace q9::fast
