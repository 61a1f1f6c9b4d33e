// The fast link's frames on the host's side: what the encoder makes, and what the decoder
// takes out of a stream that also holds noise, damaged and cut frames.
#include "flashlink/fast_frames.h"

#include <gtest/gtest.h>

#include <vector>

#include "wire/flash_tool_protocol.h"

namespace q9::fast {
namespace {

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST(FastFrames, QueryIsTheEncodedFrameAndPassesTheOriginalCommandTableUnseen) {
  const std::vector<uint8_t> encoded = EncodeFrame(kQuery, kQuerySequence);
  EXPECT_EQ(encoded, std::vector<uint8_t>(std::begin(kQueryFrame.bytes), std::end(kQueryFrame.bytes)));
  for (uint8_t b : encoded) {
    EXPECT_NE(b, ftp::kProbe);
    EXPECT_NE(b, ftp::kProbe2);
    EXPECT_NE(b, ftp::kProbe3);
  }
  EXPECT_NE(encoded[0], ftp::kStartDownload) << "it follows the probe";
}

TEST(FastFrames, PayloadIsPaddedToWholeWordsAndChecked) {
  const std::vector<uint8_t> payload = {1, 2, 3, 4, 5};
  const auto frame = EncodeFrame(kData, 0x1234, payload);
  ASSERT_EQ(frame.size(), kHeaderSize + 8 + kCrcSize);
  EXPECT_EQ(frame[2], 0x34);
  EXPECT_EQ(frame[3], 0x12);
  EXPECT_EQ(frame[4], 8);
  EXPECT_EQ(frame[6], static_cast<uint8_t>(kData ^ 0xFF));
  FrameDecoder decoder;
  decoder.Feed(frame);
  const auto decoded = decoder.Next();
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->kind, kData);
  EXPECT_EQ(decoded->sequence, 0x1234);
  EXPECT_EQ(decoded->payload, (std::vector<uint8_t>{1, 2, 3, 4, 5, 0, 0, 0}));
  EXPECT_EQ(decoded->Word(0), 0x04030201u);
  EXPECT_EQ(decoded->Word(5), 0u) << "past the payload";
}

// Noise between frames is passed over; a damaged frame is counted and the frame after it
// still found; bytes that begin like a frame and never finish are given up on request.
TEST(FastFrames, DecoderFindsTheGoodFramesInANoisyStream) {
  auto damaged = EncodeWordFrame(kAck, 2, 20);
  damaged[9] ^= 0x40;
  const auto stream = Concat({{0x00, 0x55, kSof, 0x13}, EncodeWordFrame(kAck, 1, 10), damaged,
                              {kSof}, EncodeWordFrame(kAck, 3, 30)});
  FrameDecoder decoder;
  for (uint8_t b : stream) decoder.Feed(std::span(&b, 1));  // as bytes trickle in
  std::vector<uint32_t> acks;
  while (auto f = decoder.Next()) acks.push_back(f->Word(0));
  EXPECT_EQ(acks, (std::vector<uint32_t>{10, 30}));
  EXPECT_EQ(decoder.Damaged(), 1u);

  // A header that claims a long payload, then silence: nothing comes out until it is dropped.
  auto cut = EncodeFrame(kData, 4, std::vector<uint8_t>(1024, 0xAB));
  cut.resize(100);
  decoder.Feed(cut);
  decoder.Feed(EncodeWordFrame(kNak, 0, 4));
  EXPECT_FALSE(decoder.Next());
  EXPECT_EQ(decoder.Wanted(), kHeaderSize + 1024 + kCrcSize - 100 - 16);
  decoder.DropPartial();
  const auto nak = decoder.Next();
  ASSERT_TRUE(nak);
  EXPECT_EQ(nak->kind, kNak);
}

}  // namespace
}  // namespace q9::fast
