// Chips an earlier run left busy: a chip goes on with its erase through the MCU's reset, and
// while busy it ignores the identification. The flash tool waits for such chips before it
// looks for them, within the longest operation it starts itself, so the board is seen whole
// and its chip set is chosen right.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/emu/flash_tool_board.h"
#include "tests/emu/spi_driver.h"

namespace q9::sim {
namespace {

using Sums = std::array<uint16_t, ftp::kChipPositions>;

struct BusyCase {
  const char* name;
  BoardLayout layout;
  std::vector<unsigned> fitted;
  std::vector<unsigned> erasing;  // a 64 KiB block erase begun just before the tool starts
  unsigned wholeChipErase;        // a position erasing the whole chip (far past any wait); 0 none
  std::vector<unsigned> holding;  // positions whose sum must be the image's
};

class ChipsBusyAtStart : public ::testing::TestWithParam<BusyCase> {};

TEST_P(ChipsBusyAtStart, AreWaitedForWithinTheLongestOperation) {
  const BusyCase& c = GetParam();
  BoardConfig board = BoardConfig::With(c.layout, {});
  for (unsigned position : c.fitted) board.positions[position - 1] = ChipFitting::Good();
  board.timing = ChipTiming::Slow;  // 2 s a 64 KiB block
  test::FlashToolBoard rig(board, 300 * kNsPerMs, [&](Board& b) {
    for (unsigned position : c.erasing) test::SpiDriver(*b.Chip(position)).Erase(0xD8, 0);
    if (c.wholeChipErase) {
      test::SpiDriver chip(*b.Chip(c.wholeChipErase));
      chip.Command({0x06});
      chip.Command({0x60});
    }
  });
  if (!rig.mcu) GTEST_SKIP() << "no flash tool image";
  std::vector<uint8_t> image(2048);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 37 + 11);
  // Within the host's own limits: DownloadReady within 6 s of the transfer's start.
  const auto outcome = rig.host->Transfer(image);
  ASSERT_TRUE(outcome.ready) << rig.FaultText();
  ASSERT_TRUE(outcome.sums) << rig.FaultText();
  for (unsigned position = 1; position <= ftp::kChipPositions; ++position) {
    const bool holds = std::find(c.holding.begin(), c.holding.end(), position) != c.holding.end();
    EXPECT_EQ((*outcome.sums)[position - 1], holds ? test::ByteSum(image) : 0) << "position " << position;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Boards, ChipsBusyAtStart,
    ::testing::Values(
        BusyCase{"NineChipBoardAllErasing", BoardLayout::NineChip, {1, 2, 3, 4, 5, 6, 7, 8, 9},
                 {1, 2, 3, 4, 5, 6, 7, 8, 9}, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        BusyCase{"NineChipBoardOneErasing", BoardLayout::NineChip, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {7}, 0,
                 {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        BusyCase{"FourChipBoardAllErasing", BoardLayout::FourChip, {1, 2, 3, 4}, {1, 2, 3, 4}, 0, {1, 2, 3, 4}},
        // Busy far longer than any operation of this tool: given up on after the wait, and
        // left out as a chip that did not answer.
        BusyCase{"AChipBusyPastTheWait", BoardLayout::FourChip, {1, 2, 3, 4}, {}, 2, {1, 3, 4}}),
    [](const auto& c) { return std::string(c.param.name); });

// As a real chip does: the MCU's reset stops the flash tool, not an erase the chip has begun.
TEST(ChipThroughAnMcuReset, GoesOnErasingToTheEnd) {
  BoardConfig board = BoardConfig::With(BoardLayout::FourChip, {1});
  board.timing = ChipTiming::Slow;
  test::FlashToolBoard rig(board, 10 * kNsPerMs, [](Board& b) {
    SpiNorChip& chip = *b.Chip(1);
    chip.Poke(0x8000, 0x00);
    test::SpiDriver(chip).Erase(0xD8, 0);  // 2 s
  });
  if (!rig.mcu) GTEST_SKIP() << "no flash tool image";
  SpiNorChip& chip = *rig.board().Chip(1);
  rig.mcu->Stop();
  const SimTime reset = rig.mcu->Now();
  EXPECT_TRUE(chip.Busy(reset));
  rig.mcu->Start(reset + 2500 * kNsPerMs, EmulatedMcu::kFlashBase);
  EXPECT_FALSE(chip.Busy(rig.mcu->Now()));
  EXPECT_EQ(chip.Peek(0x8000), 0xFF) << "erased whole";
}

}  // namespace
}  // namespace q9::sim
