// The fast link with the real flash tool image on the emulated board.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/emu/fast_link_host.h"
#include "tests/emu/flash_tool_board.h"
#include "tests/support/pseudo_random.h"

namespace q9::sim {
namespace {

using test::FastLinkHost;

constexpr SimTime kStartUp = 500 * kNsPerMs;

struct FastRig {
  explicit FastRig(const BoardConfig& board) : rig(board, kStartUp) {
    if (rig.mcu) host = std::make_unique<FastLinkHost>(*rig.wire);
  }
  test::FlashToolBoard rig;
  std::unique_ptr<FastLinkHost> host;
};

// An image of `blocks` blocks, those listed erased (0xFF), the rest random.
std::vector<uint8_t> ImageWith(uint32_t blocks, std::vector<uint32_t> erased) {
  std::vector<uint8_t> image = q9::test::PseudoRandomBytes(blocks * fast::kBlockSize, 7);
  for (uint32_t b : erased)
    std::fill_n(image.begin() + b * fast::kBlockSize, fast::kBlockSize, uint8_t{0xFF});
  return image;
}

TEST(FastLink, TransferAtTwoMegabaudWritesEveryChipAndVerifiesItExactly) {
  BoardConfig board = BoardConfig::With(BoardLayout::NineChip, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  board.timing = ChipTiming::Typical;
  FastRig f(board);
  if (!f.rig.mcu) GTEST_SKIP() << "no flash tool image";
  ASSERT_TRUE(f.host->Query()) << f.rig.FaultText();
  ASSERT_TRUE(f.host->SwitchTo(2'000'000)) << f.rig.FaultText();
  const auto image = ImageWith(16, {3, 7, 8, 9});
  // Old contents where a block is skipped: the erase must clear them, the check must see it.
  for (unsigned p = 1; p <= 9; ++p) f.rig.board().Chip(p)->Poke(8 * 1024 + 5, 0x00);
  const SimTime start = f.rig.wire->Now();
  const auto report = f.host->Transfer(image);
  ASSERT_TRUE(report) << f.rig.FaultText();
  std::printf("  16 KiB: %.1f ms, blocks %.2f ms per KiB of tool time\n",
              static_cast<double>(f.rig.wire->Now() - start) / 1e6,
              report->blockCycles / 72e3 / 16);
  for (unsigned p = 1; p <= 9; ++p) {
    SCOPED_TRACE(p);
    EXPECT_EQ(report->state[p - 1], fast::kVerified);
    EXPECT_EQ(report->jedec[p - 1], (std::array<uint8_t, 3>{0xEF, 0x40, 0x18}));
    std::vector<uint8_t> chip(image.size());
    for (size_t i = 0; i < chip.size(); ++i) chip[i] = f.rig.board().Chip(p)->Peek(static_cast<uint32_t>(i));
    EXPECT_EQ(chip, image);
  }
  EXPECT_EQ(report->written, 12u);
  EXPECT_EQ(report->skipped, 4u);
  EXPECT_EQ(f.rig.board().SetupViolations(), 0u);
  EXPECT_EQ(f.rig.board().BusContentions(), 0u);
  EXPECT_EQ(f.rig.board().UnmodelledCommands(), 0u);
  EXPECT_EQ(f.rig.mcu->Usart1().OverrunCount(), 0u);
  EXPECT_TRUE(f.host->Bye());
  EXPECT_FALSE(f.rig.board().Claimed());
}

}  // namespace
}  // namespace q9::sim
