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
  const auto report = f.host->Transfer(image);
  ASSERT_TRUE(report) << f.rig.FaultText();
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

BoardConfig FullNine() { return BoardConfig::With(BoardLayout::NineChip, {1, 2, 3, 4, 5, 6, 7, 8, 9}); }

std::vector<uint8_t> ChipBytes(test::FlashToolBoard& rig, unsigned position, size_t n) {
  std::vector<uint8_t> chip(n);
  for (size_t i = 0; i < n; ++i) chip[i] = rig.board().Chip(position)->Peek(static_cast<uint32_t>(i));
  return chip;
}

// A frame that arrives damaged, or stops half-way, is asked for again from where it was
// (not a failed transfer); a frame sent again after its answer was lost is answered and not
// written twice.
TEST(FastLink, DamagedOrCutFramesAreAskedForAgainAndRepeatsAreNotWrittenTwice) {
  FastRig f(BoardConfig::With(BoardLayout::NineChip, {1, 5}));
  if (!f.rig.mcu) GTEST_SKIP() << "no flash tool image";
  ASSERT_TRUE(f.host->Query());
  ASSERT_TRUE(f.host->SwitchTo(2'000'000));
  const auto image = ImageWith(3, {});
  ASSERT_TRUE(f.host->Begin(0, 3 * fast::kBlockSize));

  auto damaged = f.host->DataFrame(image, 0);
  damaged[500] ^= 0x10;
  f.host->Send(damaged);
  auto nak = f.host->Expect(fast::kNak, FastLinkHost::kAnswerWait);
  ASSERT_TRUE(nak);
  EXPECT_EQ(nak->Word(0), 0u);
  f.host->Send(f.host->DataFrame(image, 0));
  auto ack = f.host->Expect(fast::kAck, FastLinkHost::kAnswerWait);
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->Word(0), 1u);

  f.rig.wire->Idle(20 * kNsPerMs);  // the block is answered first, then written
  const uint32_t pagesBefore = f.rig.board().Chip(1)->PageProgramCount();
  f.host->Send(f.host->DataFrame(image, 0));  // block 0 again, as after a lost answer
  ack = f.host->Expect(fast::kAck, FastLinkHost::kAnswerWait);
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->Word(0), 1u) << "still block 1 next";
  EXPECT_EQ(f.rig.board().Chip(1)->PageProgramCount(), pagesBefore);

  const auto cut = f.host->DataFrame(image, 1);
  f.host->Send(std::vector<uint8_t>(cut.begin(), cut.begin() + 600));  // and then nothing
  nak = f.host->Expect(fast::kNak, FastLinkHost::kAnswerWait);
  ASSERT_TRUE(nak) << "the half frame is given up after its bytes stop";
  EXPECT_EQ(nak->Word(0), 1u);
  ASSERT_TRUE(f.host->Blocks(image));
  const auto report = f.host->End(3);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->damaged, 2u);
  for (unsigned p : {1u, 5u}) {
    EXPECT_EQ(report->state[p - 1], fast::kVerified) << p;
    EXPECT_EQ(ChipBytes(f.rig, p, image.size()), image) << p;
  }
}

// What the report says of each position: a chip that holds other bytes than were sent, in a
// written block or in a skipped one (which the erase should have left 0xFF), with the first
// block where it does; no chip; another maker's chip; a chip smaller than the range.
TEST(FastLink, ReportNamesWhatBecameOfEveryPosition) {
  const auto image = ImageWith(80, {3, 4, 5});
  constexpr uint32_t kWritten = 2 * 1024 + 17;
  BoardConfig board = FullNine();
  // A cell that keeps the level the image does not want there.
  board.positions[1].stuckBit = StuckBit{kWritten, 5, ((image[kWritten] >> 5) & 1) == 0};
  board.positions[2].stuckBit = StuckBit{3 * 1024 + 9, 0, false};  // in a skipped block
  board.positions[4] = ChipFitting{};                                // position 5 empty
  board.positions[6].foreignMaker = true;
  board.positions[7].capacityCode = 0x10;  // 64 KiB: smaller than the range
  FastRig f(board);
  if (!f.rig.mcu) GTEST_SKIP() << "no flash tool image";
  f.rig.board().Chip(8)->Poke(100, 0x12);  // left alone: keeps its old byte
  ASSERT_TRUE(f.host->Query());
  const auto report = f.host->Transfer(image);
  ASSERT_TRUE(report) << f.rig.FaultText();
  const std::array<uint8_t, 9> expected = {fast::kVerified, fast::kDiffers, fast::kDiffers,
                                           fast::kVerified, fast::kNoChip, fast::kVerified,
                                           fast::kForeign,  fast::kTooSmall, fast::kVerified};
  for (unsigned p = 1; p <= 9; ++p) EXPECT_EQ(report->state[p - 1], expected[p - 1]) << "position " << p;
  EXPECT_EQ(report->firstBad[1], 2u * 1024);
  EXPECT_EQ(report->firstBad[2], 3u * 1024);
  EXPECT_EQ(report->firstBad[0], fast::kNoAddress);
  EXPECT_EQ(report->jedec[4], (std::array<uint8_t, 3>{0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(report->jedec[6][0], 0xC2);
  EXPECT_EQ(report->jedec[7], (std::array<uint8_t, 3>{0xEF, 0x40, 0x10}));
  EXPECT_EQ(f.rig.board().Chip(8)->Peek(100), 0x12);
  EXPECT_EQ(f.rig.board().Chip(8)->SectorEraseCount() + f.rig.board().Chip(8)->BlockEraseCount(), 0u);
  EXPECT_EQ(report->written, 77u);
  EXPECT_EQ(report->skipped, 3u);
  EXPECT_EQ(f.rig.board().BusContentions(), 0u);
}

// A rate the tool's clock cannot make is refused; a switch whose confirmation never comes
// falls back to the base rate on its own, where the link goes on.
TEST(FastLink, RatesThatDoNotHoldLeaveTheLinkAtItsBaseRate) {
  BoardConfig noCrystal = BoardConfig::With(BoardLayout::NineChip, {1});
  noCrystal.crystal = false;  // 8 MHz: nothing above 500 k
  {
    FastRig f(noCrystal);
    if (!f.rig.mcu) GTEST_SKIP() << "no flash tool image";
    f.rig.wire->Idle(1500 * kNsPerMs);  // its start-up runs nine times as long
    const auto answer = f.host->Query();
    ASSERT_TRUE(answer) << "overruns: " << f.rig.mcu->Usart1().OverrunCount();
    EXPECT_EQ(answer->Word(fast::kAnswerClockOffset / 4), 8'000'000u);
    f.host->Send(fast::EncodeWordFrame(fast::kSwitch, 9, 921'600));
    const auto refused = f.host->Expect(fast::kRefused, FastLinkHost::kAnswerWait);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->sequence, 9);
  }
  FastRig f(BoardConfig::With(BoardLayout::NineChip, {1}));
  ASSERT_TRUE(f.host->Query());
  f.host->Send(fast::EncodeWordFrame(fast::kSwitch, 9, 3'000'000));
  const auto switched = f.host->Expect(fast::kSwitchOk, FastLinkHost::kAnswerWait);
  ASSERT_TRUE(switched);
  EXPECT_EQ(switched->Word(0), 3'000'000u);
  f.rig.wire->Idle((fast::kConfirmWaitMs + 100) * kNsPerMs);  // no confirmation at 3 M
  EXPECT_TRUE(f.host->Query()) << "back at 460800";
  const auto image = ImageWith(2, {});
  const auto report = f.host->Transfer(image);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->state[0], fast::kVerified);
}

// After the query the original protocol still works: its probe is answered and 0xE5 0xC7
// opens its transfer (a host whose answer to the query was lost); and a link left idle ends,
// the tool back in command state.
TEST(FastLink, OriginalProtocolIsServedAfterTheQueryAndAfterAnIdleLink) {
  for (const bool idle : {false, true}) {
    SCOPED_TRACE(idle ? "after an idle link" : "right after the query");
    FastRig f(BoardConfig::With(BoardLayout::NineChip, {1, 5}));
    if (!f.rig.mcu) GTEST_SKIP() << "no flash tool image";
    ASSERT_TRUE(f.host->Query());
    if (idle) f.rig.wire->Idle((fast::kSessionIdleMs + 200) * kNsPerMs);
    test::FlashToolHost original(*f.rig.wire);
    const std::vector<uint8_t> data = ImageWith(2, {});
    const auto outcome = original.Transfer(data);
    ASSERT_TRUE(outcome.sums) << f.rig.FaultText();
    EXPECT_EQ((*outcome.sums)[0], test::ByteSum(data));
    EXPECT_EQ((*outcome.sums)[4], test::ByteSum(data));
  }
}

}  // namespace
}  // namespace q9::sim
