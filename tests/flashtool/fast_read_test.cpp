// The fast link's read with the real flash tool image on the emulated board: every position
// read alone (each lane and slot, the position whose clock lies on another port among
// them), the comparison with the others, erased blocks, and the requests it refuses.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tests/emu/fast_link_host.h"
#include "tests/emu/flash_tool_board.h"
#include "tests/support/pseudo_random.h"

namespace q9::sim {
namespace {

using test::FastLinkHost;

constexpr SimTime kStartUp = 500 * kNsPerMs;
constexpr uint32_t kBlock = fast::kBlockSize;
constexpr uint32_t kAllNine = 0x1FF;

struct ReadRig {
  ReadRig() : rig(Board(), kStartUp) {
    if (rig.mcu) host = std::make_unique<FastLinkHost>(*rig.wire);
  }
  static BoardConfig Board() {
    BoardConfig board = BoardConfig::With(BoardLayout::NineChip, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    board.timing = ChipTiming::Typical;
    return board;
  }
  // Every chip holds `bytes` from address 0.
  void Fill(const std::vector<uint8_t>& bytes) {
    for (unsigned p = 1; p <= 9; ++p)
      for (size_t i = 0; i < bytes.size(); ++i) rig.board().Chip(p)->Poke(static_cast<uint32_t>(i), bytes[i]);
  }
  test::FlashToolBoard rig;
  std::unique_ptr<FastLinkHost> host;
};

std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, uint32_t at) {
  return {bytes.begin() + at, bytes.begin() + at + kBlock};
}

TEST(FastRead, EachPositionReadsItsOwnBytesAndTheComparisonNamesThoseThatDiffer) {
  ReadRig f;
  if (!f.rig.mcu) GTEST_SKIP() << "no flash tool image";
  ASSERT_TRUE(f.host->Query()) << f.rig.FaultText();
  // Before the chips are detected nothing is read.
  const auto early = f.host->Read(0, 0, 0);
  ASSERT_TRUE(early);
  EXPECT_EQ(early->kind, fast::kRefused);
  ASSERT_TRUE(f.host->SwitchTo(2'000'000)) << f.rig.FaultText();

  // Blocks 0 and 1 hold data, block 2 stays erased; position 5 (index 4) and position 9
  // (index 8) hold one other byte each in block 1.
  const std::vector<uint8_t> data = q9::test::PseudoRandomBytes(2 * kBlock, 11);
  f.Fill(data);
  f.rig.board().Chip(5)->Poke(kBlock + 700, static_cast<uint8_t>(data[kBlock + 700] ^ 0x40));
  f.rig.board().Chip(9)->Poke(kBlock + 3, static_cast<uint8_t>(data[kBlock + 3] ^ 0x01));

  const auto chips = f.host->Chips();
  ASSERT_TRUE(chips) << f.rig.FaultText();
  ASSERT_EQ(chips->payload.size(), fast::kChipsFoundSize);
  for (unsigned p = 0; p < 9; ++p) {
    const auto id = chips->payload.begin() + p * fast::kReportEntrySize + fast::kEntryJedecOffset;
    EXPECT_EQ(std::vector<uint8_t>(id, id + 3), (std::vector<uint8_t>{0xEF, 0x40, 0x18})) << "position " << p + 1;
  }

  for (uint32_t p = 0; p < 9; ++p) {
    SCOPED_TRACE(p + 1);
    const auto alone = f.host->Read(0, p, 0);
    ASSERT_TRUE(alone) << f.rig.FaultText();
    EXPECT_EQ(alone->kind, fast::kReadData);
    EXPECT_EQ(alone->payload, Slice(data, 0));
  }
  struct Case {
    uint32_t address, position, compare;
    uint8_t kind;
    uint32_t differs;  // kReadDiffers: the positions named
  };
  const Case cases[] = {
      {0, 0, kAllNine, fast::kReadData, 0},
      {kBlock, 0, kAllNine, fast::kReadDiffers, (1u << 4) | (1u << 8)},
      {kBlock, 0, kAllNine & ~(1u << 4) & ~(1u << 8), fast::kReadData, 0},  // those two left out
      {kBlock, 4, 1u << 8, fast::kReadDiffers, 1u << 8},                   // from position 5
      {2 * kBlock, 3, kAllNine, fast::kReadBlank, 0},
      {0, 9, 0, fast::kRefused, 0},  // no such position
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "address " << c.address << " position " << c.position + 1);
    const auto answer = f.host->Read(c.address, c.position, c.compare);
    ASSERT_TRUE(answer) << f.rig.FaultText();
    EXPECT_EQ(answer->kind, c.kind);
    if (c.kind == fast::kReadDiffers) {
      EXPECT_EQ(answer->Word(0), c.differs);
    } else if (c.kind == fast::kReadData) {
      EXPECT_EQ(answer->payload, Slice(data, c.address));
    } else if (c.kind == fast::kReadBlank) {
      EXPECT_TRUE(answer->payload.empty());
    }
  }
  // Position 5's own block, its clock on another port than its data.
  const auto own = f.host->Read(kBlock, 4, 0);
  ASSERT_TRUE(own);
  std::vector<uint8_t> expected = Slice(data, kBlock);
  expected[700] ^= 0x40;
  EXPECT_EQ(own->payload, expected);

  EXPECT_EQ(f.rig.board().SetupViolations(), 0u);
  EXPECT_EQ(f.rig.board().BusContentions(), 0u);
  EXPECT_EQ(f.rig.mcu->Usart1().OverrunCount(), 0u);
  EXPECT_TRUE(f.host->Bye());
  EXPECT_FALSE(f.rig.board().Claimed()) << "the chips are let go when the link ends";
}

}  // namespace
}  // namespace q9::sim
