// The real flash tool image on the emulated Q9 board, driven through its wire protocol.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/emu/flash_tool_board.h"
#include "tests/support/pseudo_random.h"

namespace q9::sim {
namespace {

using test::FlashToolHost;
using test::WireHost;

// Start-up runs chip detection up to three times with a 50 ms wait each, nine times as
// long without the crystal.
constexpr SimTime kStartUp = 2000 * kNsPerMs;

// The board with the tool started and past its start-up.
struct FlashToolBoard : test::FlashToolBoard {
  explicit FlashToolBoard(const BoardConfig& board) : test::FlashToolBoard(board, kStartUp) {}
};

#define REQUIRE_IMAGE(rig) \
  if (!(rig).mcu) GTEST_SKIP() << "no flash tool image"

std::vector<uint8_t> TestImage(size_t size, uint32_t salt = 1) {
  return q9::test::PseudoRandomBytes(size, salt);
}

ChipFitting Fitting(void (*change)(ChipFitting&)) {
  ChipFitting f = ChipFitting::Good();
  change(f);
  return f;
}

BoardConfig Nine(std::initializer_list<unsigned> fitted) { return BoardConfig::With(BoardLayout::NineChip, fitted); }
BoardConfig Four(std::initializer_list<unsigned> fitted) { return BoardConfig::With(BoardLayout::FourChip, fitted); }
BoardConfig WithFitting(BoardConfig board, unsigned position, const ChipFitting& f) {
  board.positions[position - 1] = f;
  return board;
}

TEST(FlashToolImage, BeginsWithTheStackTopAndAThumbResetAddress) {
  const auto image = FlashToolImage();
  if (image.empty()) GTEST_SKIP() << "no flash tool image";
  ASSERT_GE(image.size(), 8u);
  auto word = [&](size_t i) {
    return image[i] | image[i + 1] << 8 | image[i + 2] << 16 | static_cast<uint32_t>(image[i + 3]) << 24;
  };
  EXPECT_EQ(word(0), 0x20003000u);
  EXPECT_EQ(word(4) & 1, 1u);
  EXPECT_GE(word(4), EmulatedMcu::kFlashBase);
  EXPECT_LT(word(4), EmulatedMcu::kFlashBase + image.size());
}

TEST(FlashToolOnBoard, ProbeIsAnsweredOnEveryBoard) {
  BoardConfig noCrystal = Nine({1});
  noCrystal.crystal = false;
  const std::pair<const char*, BoardConfig> boards[] = {
      {"nine-chip", Nine({1, 5})}, {"four-chip", Four({1, 2, 3, 4})}, {"no chips", Nine({})},
      {"no crystal", noCrystal}};
  for (const auto& [name, board] : boards) {
    FlashToolBoard rig(board);
    REQUIRE_IMAGE(rig);
    EXPECT_TRUE(rig.host->Probe()) << name << "; fault: " << rig.FaultText();
    EXPECT_TRUE(rig.host->Probe()) << name << ": a second probe";
    EXPECT_FALSE(rig.board().Claimed()) << name << ": chips released after start-up";
    EXPECT_EQ(rig.board().SetupViolations(), 0u) << name;
    EXPECT_EQ(rig.board().UnmodelledCommands(), 0u) << name;
  }
}

enum class Sum { Match, Zero, Wrong };

TEST(FlashToolOnBoard, TransferWritesEveryDetectedChipAndReportsItsSum) {
  const Sum M = Sum::Match, Z = Sum::Zero, W = Sum::Wrong;
  BoardConfig noCrystal = Nine({1});
  noCrystal.crystal = false;
  BoardConfig typical = Nine({1, 5});
  typical.timing = ChipTiming::Typical;
  BoardConfig slowNine = Nine({1, 2, 3, 4, 5, 6, 7, 8, 9});
  slowNine.timing = ChipTiming::Slow;
  BoardConfig slowFour = Four({1, 2, 3, 4});
  slowFour.timing = ChipTiming::Slow;
  const auto isProtected = [](ChipFitting& f) { f.blockProtected = true; };
  const auto foreign = [](ChipFitting& f) { f.foreignMaker = true; };
  const auto stuck = [](ChipFitting& f) { f.stuckBit = StuckBit{0x0100, 0, true}; };
  const auto slow = [](ChipFitting& f) { f.eraseTimes = kMaximumEraseTimes; };
  const auto tooSlow = [](ChipFitting& f) {
    f.eraseTimes = EraseTimes{1000 * kNsPerMs, 4000 * kNsPerMs, 5000 * kNsPerMs, 0};
  };
  struct Case {
    const char* name;
    BoardConfig board;
    std::array<Sum, 9> sums;
  };
  const std::vector<Case> cases = {
      {"nine-chip, chips at 1 and 5", Nine({1, 5}), {M, Z, Z, Z, M, Z, Z, Z, Z}},
      {"nine-chip, all nine", Nine({1, 2, 3, 4, 5, 6, 7, 8, 9}), {M, M, M, M, M, M, M, M, M}},
      {"four-chip, all four", Four({1, 2, 3, 4}), {M, M, M, M, Z, Z, Z, Z, Z}},
      {"four-chip, chips at 2 and 4", Four({2, 4}), {Z, M, Z, M, Z, Z, Z, Z, Z}},
      {"no chips", Nine({}), {Z, Z, Z, Z, Z, Z, Z, Z, Z}},
      {"protected chips", WithFitting(WithFitting(Nine({}), 1, Fitting(isProtected)), 9, Fitting(isProtected)),
       {M, Z, Z, Z, Z, Z, Z, Z, M}},
      {"another maker's chip", WithFitting(Nine({1}), 3, Fitting(foreign)), {M, Z, Z, Z, Z, Z, Z, Z, Z}},
      {"a stuck bit", WithFitting(Nine({1}), 2, Fitting(stuck)), {M, W, Z, Z, Z, Z, Z, Z, Z}},
      // Sector erases of 400 ms, the datasheet maximum: slow, but waited for in full.
      {"erase at the datasheet maximum", WithFitting(Nine({}), 6, Fitting(slow)),
       {Z, Z, Z, Z, Z, M, Z, Z, Z}},
      // Beyond every wait: the erase of the second sector is ignored while the first runs.
      {"erase beyond its wait", WithFitting(Nine({1}), 7, Fitting(tooSlow)), {M, Z, Z, Z, Z, Z, W, Z, Z}},
      {"no crystal", noCrystal, {M, Z, Z, Z, Z, Z, Z, Z, Z}},
      {"datasheet-typical chip timing", typical, {M, Z, Z, Z, M, Z, Z, Z, Z}},
      {"nine chips at their datasheet maximum", slowNine, {M, M, M, M, M, M, M, M, M}},
      {"four chips at their datasheet maximum", slowFour, {M, M, M, M, Z, Z, Z, Z, Z}},
  };
  std::vector<uint8_t> image = TestImage(6000);  // two sectors, six blocks
  image[0x0100] &= 0xFE;                          // where the stuck bit should read 0
  const std::vector<uint8_t> sent = test::PadToBlocks(image);
  const uint16_t hostSum = test::ByteSum(sent);
  for (const Case& c : cases) {
    FlashToolBoard rig(c.board);
    REQUIRE_IMAGE(rig);
    // Old contents that only an erase removes.
    for (unsigned p = 1; p <= 9; ++p)
      if (SpiNorChip* chip = rig.board().Chip(p))
        for (uint32_t a = 0; a < 2 * SpiNorChip::kSectorSize; a += 512) chip->Poke(a + 7, 0x00);
    // A foreign chip keeps what it held before.
    SpiNorChip* foreignChip = c.board.positions[2].foreignMaker ? rig.board().Chip(3) : nullptr;
    if (foreignChip) foreignChip->Poke(0x10, 0x5A);

    const auto outcome = rig.host->Transfer(image);
    ASSERT_TRUE(outcome.sums) << c.name << ": ready " << outcome.ready << " erased " << outcome.eraseDone
                              << " blocks " << outcome.blocksDone << "; fault: " << rig.FaultText();
    EXPECT_EQ(outcome.blocksDone, sent.size() / ftp::kBlockSize);
    EXPECT_EQ(rig.board().SetupViolations(), 0u) << c.name;
    EXPECT_EQ(rig.board().UnmodelledCommands(), 0u) << c.name;
    for (unsigned p = 1; p <= 9; ++p) {
      const uint16_t got = (*outcome.sums)[p - 1];
      // Whatever a chip holds at the end of the transfer is what its sum tells.
      if (c.sums[p - 1] != Sum::Zero && rig.board().Chip(p)) {
        std::vector<uint8_t> held(sent.size());
        for (uint32_t a = 0; a < sent.size(); ++a) held[a] = rig.board().Chip(p)->Peek(a);
        EXPECT_EQ(got, test::ByteSum(held)) << c.name << ", position " << p << ": sum of what the chip holds";
      }
      switch (c.sums[p - 1]) {
        case Sum::Match:
          EXPECT_EQ(got, hostSum) << c.name << ", position " << p;
          break;
        case Sum::Zero:
          EXPECT_EQ(got, 0) << c.name << ", position " << p;
          break;
        case Sum::Wrong:
          EXPECT_NE(got, hostSum) << c.name << ", position " << p;
          EXPECT_NE(got, 0) << c.name << ", position " << p;
          break;
      }
      SpiNorChip* chip = rig.board().Chip(p);
      if (c.sums[p - 1] != Sum::Match || !chip) continue;
      size_t differing = 0;
      for (uint32_t a = 0; a < sent.size(); ++a) differing += chip->Peek(a) != sent[a];
      for (uint32_t a = static_cast<uint32_t>(sent.size()); a < 2 * SpiNorChip::kSectorSize; ++a)
        differing += chip->Peek(a) != 0xFF;
      EXPECT_EQ(differing, 0u) << c.name << ", position " << p << ": chip contents";
    }
    if (foreignChip) {
      EXPECT_EQ(foreignChip->Peek(0x10), 0x5A) << c.name;
      EXPECT_EQ(foreignChip->SectorEraseCount() + foreignChip->PageProgramCount(), 0u) << c.name;
    }
    rig.wire->Idle(10 * kNsPerMs);
    EXPECT_FALSE(rig.board().Claimed()) << c.name << ": chips released after the transfer";
  }
}

// Nothing sent sums to 0: the chips at 1 and 5 read 0, the empty positions 0xFFFF.
TEST(FlashToolOnBoard, ZeroLengthHeaderIsAnsweredAtOnceWithZerosWhereChipsAre) {
  FlashToolBoard rig(Nine({1, 5}));
  REQUIRE_IMAGE(rig);
  ASSERT_TRUE(rig.host->Probe());
  rig.wire->Send({ftp::kStartDownload});
  ASSERT_TRUE(rig.host->Expect(ftp::kDownloadReady, FlashToolHost::kReadyWait));
  rig.wire->Send(test::HeaderBlock(0, 0));
  ASSERT_TRUE(rig.host->Expect(ftp::kEraseDone, FlashToolHost::kStepWait));
  const auto sums = rig.host->ReadReport();
  ASSERT_TRUE(sums);
  EXPECT_EQ(*sums, (std::array<uint16_t, 9>{0, 0xFFFF, 0xFFFF, 0xFFFF, 0, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}));
  EXPECT_EQ(rig.board().Chip(1)->SectorEraseCount(), 0u);
  EXPECT_EQ(rig.board().Chip(1)->PageProgramCount(), 0u);
  EXPECT_TRUE(rig.host->Probe()) << "back in command state";
}

TEST(FlashToolOnBoard, SecondTransferDetectsAChipFittedInBetween) {
  FlashToolBoard rig(Nine({1}));
  REQUIRE_IMAGE(rig);
  const auto first = TestImage(2048, 1);
  const auto second = TestImage(3072, 2);
  const auto one = rig.host->Transfer(first);
  ASSERT_TRUE(one.sums);
  EXPECT_EQ((*one.sums)[0], test::ByteSum(first));
  EXPECT_EQ((*one.sums)[5], 0);

  rig.board().Fit(6, ChipFitting::Good());
  const auto two = rig.host->Transfer(second);
  ASSERT_TRUE(two.sums) << rig.FaultText();
  EXPECT_EQ((*two.sums)[0], test::ByteSum(second));
  EXPECT_EQ((*two.sums)[5], test::ByteSum(second));
  EXPECT_EQ(rig.board().Chip(6)->Peek(3000), second[3000]);
  EXPECT_EQ(rig.board().SetupViolations(), 0u);
  EXPECT_EQ(rig.board().UnmodelledCommands(), 0u);
}

// Two receive buffers: BlockDone for a block goes out as soon as the block is in and the one
// before it is programmed, so the host sends the next block while this one is programmed.
TEST(FlashToolOnBoard, EachBlockIsAnsweredBeforeItIsProgrammed) {
  BoardConfig board = Nine({1, 5, 9});
  board.timing = ChipTiming::Typical;
  FlashToolBoard rig(board);
  REQUIRE_IMAGE(rig);
  std::vector<uint8_t> image = TestImage(8 * 1024);
  for (size_t k = 0; k < 8; ++k) image[k * 1024] = static_cast<uint8_t>(k);  // never 0xFF
  ASSERT_TRUE(rig.host->Probe());
  rig.wire->Send({ftp::kStartDownload});
  ASSERT_TRUE(rig.host->Expect(ftp::kDownloadReady, FlashToolHost::kReadyWait));
  rig.wire->Send(test::HeaderBlock(0, static_cast<uint32_t>(image.size())));
  ASSERT_TRUE(rig.host->Expect(ftp::kEraseDone, FlashToolHost::kStepWait));
  SpiNorChip& chip = *rig.board().Chip(9);
  for (uint32_t k = 0; k < 8; ++k) {
    rig.wire->Send(std::span(image).subspan(k * 1024, 1024));
    ASSERT_TRUE(rig.host->Expect(ftp::kBlockDone, FlashToolHost::kStepWait)) << k;
    EXPECT_EQ(chip.Peek(k * 1024), 0xFF) << "block " << k << " not yet programmed";
    if (k > 0) {
      EXPECT_EQ(chip.Peek((k - 1) * 1024), image[(k - 1) * 1024]) << "block " << k - 1;
    }
  }
  const auto sums = rig.host->ReadReport();
  ASSERT_TRUE(sums) << rig.FaultText();
  for (unsigned p : {1u, 5u, 9u}) EXPECT_EQ((*sums)[p - 1], test::ByteSum(image)) << "position " << p;
  EXPECT_EQ(chip.Peek(7 * 1024), image[7 * 1024]) << "the last block programmed before the report";
  EXPECT_EQ(rig.board().SetupViolations(), 0u);
  EXPECT_EQ(rig.board().UnmodelledCommands(), 0u);
}

// A chip smaller than the range wraps: a later block lands on an earlier one. Its blocks
// cannot be read back as they go, so it is read back after the transfer and its sum tells
// what it really holds.
TEST(FlashToolOnBoard, ChipSmallerThanTheRangeIsJudgedByWhatItHoldsAtTheEnd) {
  BoardConfig board = Nine({1, 5});
  ChipFitting small = ChipFitting::Good();
  small.capacityCode = 0x10;  // 64 KiB
  board.positions[2] = small;
  FlashToolBoard rig(board);
  REQUIRE_IMAGE(rig);
  const auto image = TestImage(68 * 1024);
  const auto outcome = rig.host->Transfer(image);
  ASSERT_TRUE(outcome.sums) << rig.FaultText();
  EXPECT_EQ((*outcome.sums)[0], test::ByteSum(image));
  EXPECT_EQ((*outcome.sums)[4], test::ByteSum(image));
  SpiNorChip& chip = *rig.board().Chip(3);
  std::vector<uint8_t> held(image.size());
  for (uint32_t a = 0; a < held.size(); ++a) held[a] = chip.Peek(a);
  EXPECT_NE(held, image);
  EXPECT_EQ((*outcome.sums)[2], test::ByteSum(held));
  EXPECT_NE((*outcome.sums)[2], test::ByteSum(image));
  EXPECT_EQ(rig.board().SetupViolations(), 0u);
  EXPECT_EQ(rig.board().UnmodelledCommands(), 0u);
}

TEST(FlashToolOnBoard, StartDownloadCountsOnlyRightAfterProbe) {
  struct Case {
    std::vector<uint8_t> bytes;
    bool opens;
  };
  const Case cases[] = {
      {{0xE5, 0xC7}, true},
      {{0xE5, 0xE5, 0xC7}, true},
      {{0xE5, 0x00, 0xC7}, false},
      {{0xC7}, false},
      {{0xE1, 0xC7}, false},
  };
  for (const Case& c : cases) {
    FlashToolBoard rig(Nine({1}));
    REQUIRE_IMAGE(rig);
    rig.wire->Send(c.bytes);
    rig.wire->Idle(FlashToolHost::kReadyWait);
    std::vector<uint8_t> answers;
    for (const auto& b : rig.wire->received) answers.push_back(b.value);
    const bool opened = std::find(answers.begin(), answers.end(), ftp::kDownloadReady) != answers.end();
    EXPECT_EQ(opened, c.opens) << testing::PrintToString(c.bytes);
    if (!c.opens) {
      EXPECT_TRUE(rig.host->Probe()) << "still in command state";
    }
  }
}

TEST(FlashToolOnBoard, SilentHostIsGivenUpAfterTenSeconds) {
  struct Case {
    const char* name;
    size_t blockBytes;  // bytes of the first data block sent before falling silent
    bool sendHeader;
  };
  const Case cases[] = {{"no header", 0, false},
                        {"half a block", 512, true},
                        {"half the second block, the first being programmed", 1536, true}};
  for (const Case& c : cases) {
    FlashToolBoard rig(Nine({1}));
    REQUIRE_IMAGE(rig);
    ASSERT_TRUE(rig.host->Probe());
    rig.wire->Send({ftp::kStartDownload});
    ASSERT_TRUE(rig.host->Expect(ftp::kDownloadReady, FlashToolHost::kReadyWait));
    if (c.sendHeader) {
      rig.wire->Send(test::HeaderBlock(0, 4096));
      ASSERT_TRUE(rig.host->Expect(ftp::kEraseDone, FlashToolHost::kStepWait));
      rig.wire->Send(std::vector<uint8_t>(c.blockBytes, 0x00));
      if (c.blockBytes > 1024) {
        EXPECT_TRUE(rig.host->Expect(ftp::kBlockDone, FlashToolHost::kStepWait)) << c.name;
      }
    }
    // The limit is 10 s by the core's cycle counter, from the wait for the next block.
    rig.wire->Idle(9'500 * kNsPerMs);
    EXPECT_TRUE(rig.board().Claimed()) << c.name << ": still waiting at 9.5 s";
    rig.wire->Idle(1'000 * kNsPerMs);
    EXPECT_FALSE(rig.board().Claimed()) << c.name << ": chips released after 10 s";
    EXPECT_TRUE(rig.host->Probe()) << c.name << ": back in command state";
    const auto again = rig.host->Transfer(TestImage(1024));
    ASSERT_TRUE(again.sums) << c.name;
    EXPECT_EQ((*again.sums)[0], test::ByteSum(TestImage(1024))) << c.name;
    EXPECT_EQ(rig.board().SetupViolations(), 0u) << c.name;
    EXPECT_EQ(rig.board().UnmodelledCommands(), 0u) << c.name;
  }
}

}  // namespace
}  // namespace q9::sim
