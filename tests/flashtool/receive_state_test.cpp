#include "flashtool/receive_state.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// Each test starts from a freshly reset flash tool: command state, last byte 0.
class ReceiveState : public ::testing::Test {
 protected:
  void SetUp() override {
    ft::RxReset();
    ft::RxIndex = 0;
    ft::RxBlockReady = 0;
    ft::RxLastByte = 0;
    for (auto& buffer : ft::RxBuffers)
      for (auto& b : buffer) b = 0;
  }

  // Feeds bytes and collects the immediate answers.
  std::vector<int> Feed(const std::vector<uint8_t>& bytes) {
    std::vector<int> answers;
    for (uint8_t b : bytes) {
      const int answer = ft::RxTake(b);
      if (answer >= 0) answers.push_back(answer);
    }
    return answers;
  }

  void FeedRepeated(uint8_t b, int count) {
    for (int i = 0; i < count; ++i) ft::RxTake(b);
  }
};

TEST_F(ReceiveState, ProbesAreAnsweredInCommandState) {
  EXPECT_EQ(Feed({0xE5, 0xE1, 0xEB, 0x00, 0x42}), (std::vector<int>{0xE6, 0xE2, 0xEC}));
  EXPECT_FALSE(ft::DownloadActive());
}

struct OpeningCase {
  const char* name;
  std::vector<uint8_t> bytes;
  bool opens;
};

class StartDownloadPredecessor : public ReceiveState,
                                 public ::testing::WithParamInterface<OpeningCase> {};

TEST_P(StartDownloadPredecessor, OpensOnlyRightAfterProbe) {
  Feed(GetParam().bytes);
  EXPECT_EQ(ft::DownloadActive(), GetParam().opens);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, StartDownloadPredecessor,
    ::testing::Values(OpeningCase{"ProbeThenStart", {0xE5, 0xC7}, true},
                      OpeningCase{"TwoProbesThenStart", {0xE5, 0xE5, 0xC7}, true},
                      OpeningCase{"ByteBetween", {0xE5, 0x00, 0xC7}, false},
                      OpeningCase{"StartFirstAfterReset", {0xC7}, false},
                      OpeningCase{"OtherProbeBefore", {0xE1, 0xC7}, false}),
    [](const auto& param) { return param.param.name; });

TEST_F(ReceiveState, DownloadCollectsCommandValuedBytesAsData) {
  ft::RxBlockReady = 1;  // left over from before: opening the transfer clears it
  Feed({0xE5, 0xC7});
  Feed({0xE5, 0xE5});
  EXPECT_EQ(ft::RxBlockReady, 0);
  std::vector<uint8_t> block(ft::kRxBufferSize - 2, 0xC7);
  EXPECT_TRUE(Feed(block).empty()) << "probes inside a transfer are data, not answered";
  EXPECT_EQ(ft::RxBlockReady, 1);
  EXPECT_EQ(ft::RxIndex, 0u);
  EXPECT_EQ(ft::CompletedBlock()[0], 0xE5);
  EXPECT_EQ(ft::CompletedBlock()[1], 0xE5);
  EXPECT_EQ(ft::CompletedBlock()[ft::kRxBufferSize - 1], 0xC7);
  EXPECT_TRUE(ft::DownloadActive());
}

TEST_F(ReceiveState, BlockCompletesOnlyAtItsLastByte) {
  Feed({0xE5, 0xC7});
  FeedRepeated(0x11, ft::kRxBufferSize - 1);
  EXPECT_EQ(ft::RxBlockReady, 0);
  EXPECT_EQ(ft::RxIndex, ft::kRxBufferSize - 1);
  ft::RxTake(0x22);
  EXPECT_EQ(ft::RxBlockReady, 1);
  EXPECT_EQ(ft::RxIndex, 0u);
}

// A download fills the two buffers in turn, so a block can arrive while the one before it is
// still in use; a new transfer starts again in the first buffer.
TEST_F(ReceiveState, DownloadBlocksAlternateBetweenTheTwoBuffers) {
  Feed({0xE5, 0xC7});
  const uint8_t* seen[4];
  for (int block = 0; block < 4; ++block) {
    FeedRepeated(static_cast<uint8_t>(0x10 + block), ft::kRxBufferSize);
    ASSERT_EQ(ft::RxBlockReady, 1);
    seen[block] = ft::CompletedBlock();
    EXPECT_EQ(seen[block], ft::RxBuffers[block % 2]) << block;
    EXPECT_EQ(seen[block][0], 0x10 + block);
    EXPECT_EQ(seen[block][ft::kRxBufferSize - 1], 0x10 + block);
    ft::RxBlockReady = 0;
  }
  EXPECT_EQ(ft::RxBuffers[0][5], 0x12) << "block 3 left block 2 alone";
  ft::EndDownload();
  Feed({0xE5, 0xC7});
  FeedRepeated(0x77, ft::kRxBufferSize);
  EXPECT_EQ(ft::CompletedBlock(), ft::RxBuffers[0]);
}

TEST_F(ReceiveState, UnservedModesKeepToTheFirstBuffer) {
  Feed({0xE5, 0xE7});  // 64-byte blocks
  FeedRepeated(0x21, 64);
  FeedRepeated(0x22, 64);
  EXPECT_EQ(ft::RxBuffers[0][0], 0x22);
  EXPECT_EQ(ft::RxBuffers[1][0], 0x00);
}

TEST_F(ReceiveState, EndedTransferRecognisesCommandsAndRestartsAtOffsetZero) {
  Feed({0xE5, 0xC7});
  FeedRepeated(0x33, 10);  // stray bytes after the last block
  ft::EndDownload();
  EXPECT_EQ(Feed({0xE5}), std::vector<int>{0xE6});
  Feed({0xC7});
  EXPECT_TRUE(ft::DownloadActive());
  EXPECT_EQ(ft::RxIndex, 0u);
}

TEST_F(ReceiveState, LastByteOfATransferIsThePredecessorOfTheNextCommand) {
  Feed({0xE5, 0xC7});
  FeedRepeated(0x00, ft::kRxBufferSize - 1);
  ft::RxTake(0xE5);  // last data byte
  ft::EndDownload();
  Feed({0xC7});
  EXPECT_TRUE(ft::DownloadActive());
}

struct DeadModeCase {
  const char* name;
  uint8_t opener;
  uint8_t mode;
  uint32_t blockSize;  // 0: bytes are dropped
};

class UnservedModes : public ReceiveState, public ::testing::WithParamInterface<DeadModeCase> {};

TEST_P(UnservedModes, KeepTakingBytesAsDataForGood) {
  const DeadModeCase& c = GetParam();
  Feed({c.opener, c.mode});
  EXPECT_FALSE(ft::DownloadActive());
  EXPECT_TRUE(Feed({0xE5, 0xE5, 0xC7, 0xE1, 0xEB}).empty()) << "no command is recognised any more";
  EXPECT_FALSE(ft::DownloadActive());
  if (c.blockSize == 0) {
    EXPECT_EQ(ft::RxIndex, 0u);
    EXPECT_EQ(ft::RxBlockReady, 0);
  } else {
    const uint32_t taken = 5 % c.blockSize;
    EXPECT_EQ(ft::RxIndex, taken);
    EXPECT_EQ(ft::RxBlockReady, c.blockSize <= 5 ? 1 : 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, UnservedModes,
                         ::testing::Values(DeadModeCase{"Blocks64", 0xE5, 0xE7, 64},
                                           DeadModeCase{"Blocks1024", 0xE5, 0xD7, 1024},
                                           DeadModeCase{"Blocks4", 0xEB, 0xED, 4},
                                           DeadModeCase{"Blocks8D3", 0xE1, 0xD3, 8},
                                           DeadModeCase{"Blocks8C3", 0xE1, 0xC3, 8},
                                           DeadModeCase{"Dropped", 0xE1, 0xE3, 0}),
                         [](const auto& param) { return param.param.name; });

TEST_F(ReceiveState, ModeBytesWithoutTheirOpenerAreIgnored) {
  EXPECT_TRUE(Feed({0xE7, 0xD7, 0xED, 0xD3, 0xC3, 0xE3}).empty());
  EXPECT_EQ(Feed({0xE5}), std::vector<int>{0xE6});
  // Each opener only opens its own modes.
  Feed({0xE1, 0xE7});
  Feed({0xEB, 0xD3});
  Feed({0xE5, 0xED});
  EXPECT_EQ(Feed({0xE5}), std::vector<int>{0xE6});
}

TEST_F(ReceiveState, EightByteModesKeepAReadyFlagFromBefore) {
  ft::RxBlockReady = 1;
  Feed({0xE1, 0xD3});
  EXPECT_EQ(ft::RxBlockReady, 1);
}

}  // namespace
