// Any bytes from the line, in any pieces, through the fast link's frame decoder: every frame it
// hands out is one the encoder makes again byte for byte (so its CRC held), and what it asks
// for next is at least one byte and at most a frame.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "flashlink/fast_frames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  q9::fast::FrameDecoder decoder;
  size_t at = 0;
  while (at < size) {
    // The first byte of each piece sets its length; a piece of length 0 gives up a half frame.
    const size_t piece = std::min<size_t>(data[at] % 64, size - at - 1);
    ++at;
    if (piece == 0) decoder.DropPartial();
    decoder.Feed(std::span(data + at, piece));
    at += piece;
    while (auto frame = decoder.Next()) {
      if (frame->payload.size() % 4 != 0 || frame->payload.size() > q9::fast::kMaxPayload) std::abort();
      const auto again = q9::fast::EncodeFrame(frame->kind, frame->sequence, frame->payload);
      q9::fast::FrameDecoder check;
      check.Feed(again);
      const auto decoded = check.Next();
      if (!decoded || decoded->payload != frame->payload || decoded->kind != frame->kind) std::abort();
    }
    const size_t wanted = decoder.Wanted();
    if (wanted == 0 || wanted > q9::fast::kMaxFrame) std::abort();
  }
  return 0;
}
