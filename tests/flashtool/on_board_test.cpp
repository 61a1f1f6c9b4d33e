// The flash tool's own choices where the wire protocol leaves them open, checked with
// the real image on the emulated board: ranges the chips cannot hold, ranges that are
// not whole blocks or do not start at 0, and the 10-s silence limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "tests/emu/flash_tool_board.h"

namespace q9::sim {
namespace {

using test::FlashToolHost;
using test::WireHost;
using Sums = std::array<uint16_t, ftp::kChipPositions>;

constexpr SimTime kStartUp = 500 * kNsPerMs;

// A nine-chip board with chips at positions 1 and 5, started and past its start-up.
class FlashToolRange : public ::testing::Test {
 protected:
  void SetUp() override {
    rig_ = std::make_unique<test::FlashToolBoard>(
        BoardConfig::With(BoardLayout::NineChip, {1, 5}), kStartUp);
    ASSERT_TRUE(rig_->mcu) << "no flash tool image";
    // A recognisable byte at the chips' first and last addresses: a 24-bit address that
    // wrapped would land there.
    for (unsigned position : {1u, 5u}) {
      Chip(position).Poke(0, 0x5A);
      Chip(position).Poke(0xFFFFFF, 0xA5);
    }
  }

  SpiNorChip& Chip(unsigned position) { return *rig_->board().Chip(position); }
  std::string Fault() const { return rig_->FaultText(); }

  // Opens a transfer and sends the header; true when DownloadReady and EraseDone came.
  bool Begin(uint32_t start, uint32_t length) {
    if (!rig_->host->Probe()) return false;
    rig_->wire->Send({ftp::kStartDownload});
    if (!rig_->host->Expect(ftp::kDownloadReady, FlashToolHost::kReadyWait)) return false;
    rig_->wire->Send(test::HeaderBlock(start, length));
    return rig_->host->Expect(ftp::kEraseDone, FlashToolHost::kStepWait);
  }

  // Sends `blocks` whole blocks of `data` (repeated as needed); returns the BlockDone count.
  size_t SendBlocks(const std::vector<uint8_t>& data, size_t blocks) {
    size_t done = 0;
    for (size_t k = 0; k < blocks; ++k) {
      rig_->wire->Send(std::span(data).subspan(k * ftp::kBlockSize, ftp::kBlockSize));
      if (!rig_->host->Expect(ftp::kBlockDone, FlashToolHost::kStepWait)) break;
      ++done;
    }
    return done;
  }

  static std::vector<uint8_t> Pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
    return bytes;
  }

  std::unique_ptr<test::FlashToolBoard> rig_;
};

struct OffChipCase {
  const char* name;
  uint32_t start;
  uint32_t length;
  size_t blocks;  // blocks the flash tool still takes and answers
};

class FlashToolOffChipRange : public FlashToolRange, public ::testing::WithParamInterface<OffChipCase> {};

// Every message is answered, no chip is touched, and every position reports that no chip
// answered there.
TEST_P(FlashToolOffChipRange, IsAnsweredButWorkedOnNoChip) {
  const OffChipCase& c = GetParam();
  ASSERT_TRUE(Begin(c.start, c.length)) << Fault();
  const auto data = Pattern(c.blocks * ftp::kBlockSize);
  EXPECT_EQ(SendBlocks(data, c.blocks), c.blocks);
  const auto sums = rig_->host->ReadReport();
  ASSERT_TRUE(sums) << Fault();
  Sums absent;
  absent.fill(ftp::AbsentChipSum(test::ByteSum(data)));
  EXPECT_EQ(*sums, absent);
  for (unsigned position : {1u, 5u}) {
    EXPECT_EQ(Chip(position).SectorEraseCount(), 0u) << "position " << position;
    EXPECT_EQ(Chip(position).PageProgramCount(), 0u) << "position " << position;
    EXPECT_EQ(Chip(position).Peek(0), 0x5A);
    EXPECT_EQ(Chip(position).Peek(0xFFFFFF), 0xA5);
  }
  EXPECT_TRUE(rig_->host->Probe()) << "back in command state";
  EXPECT_FALSE(rig_->board().Claimed()) << "chips released after the report";
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, FlashToolOffChipRange,
    ::testing::Values(OffChipCase{"CrossesSixteenMiB", 0xFFFC00, 0x800, 2},
                      OffChipCase{"StartsAtSixteenMiB", 0x1000000, 0x400, 1},
                      OffChipCase{"LastWholeBlockCrossesSixteenMiB", 0xFFFE00, 0x100, 1},
                      OffChipCase{"NearTheTopOfTheAddressSpace", 0xFFFFFE00, 0x100, 1},
                      OffChipCase{"EndWrapsPastZero", 0xFFFFF000, 0x2000, 0}),
    [](const auto& param) { return param.param.name; });

TEST_F(FlashToolRange, LengthOfPartBlocksIsErasedProgrammedAndSummedInWholeBlocks) {
  constexpr uint32_t kLength = 5000;  // two sectors begin below the end; five blocks
  ASSERT_TRUE(Begin(0, kLength)) << Fault();
  const auto data = Pattern(5 * ftp::kBlockSize);
  ASSERT_EQ(SendBlocks(data, 5), 5u) << Fault();
  const auto sums = rig_->host->ReadReport();
  ASSERT_TRUE(sums) << Fault();
  EXPECT_EQ((*sums)[0], test::ByteSum(data));
  EXPECT_EQ((*sums)[4], test::ByteSum(data));
  EXPECT_EQ(Chip(1).SectorEraseCount(), 2u);
  EXPECT_EQ(Chip(1).PageProgramCount(), 5u * ftp::kBlockSize / 256);
  EXPECT_EQ(Chip(1).Peek(5119), data[5119]);
}

struct EraseCase {
  const char* name;
  uint32_t start;
  uint32_t length;
  uint32_t blockErases;   // 64 KiB
  uint32_t sectorErases;  // 4 KiB
};

class FlashToolErase : public FlashToolRange, public ::testing::WithParamInterface<EraseCase> {};

// Whole aligned 64 KiB blocks go in one erase each, the rest in 4 KiB sectors: exactly the
// sectors the range touches are cleared, and the bytes on either side are kept.
TEST_P(FlashToolErase, ClearsExactlyTheRangesSectorsWithBlocksWhereTheyFit) {
  const EraseCase& c = GetParam();
  const uint32_t below = c.start - 1;
  const uint32_t above = c.start + c.length;  // the range ends on a sector boundary here
  for (unsigned position : {1u, 5u}) {
    Chip(position).Poke(below, 0x3C);
    Chip(position).Poke(above, 0x3C);
    for (uint32_t a = c.start; a < above; a += 0x800) Chip(position).Poke(a + 5, 0x00);  // old data
  }
  ASSERT_TRUE(Begin(c.start, c.length)) << Fault();
  const auto data = Pattern(c.length);
  ASSERT_EQ(SendBlocks(data, c.length / ftp::kBlockSize), c.length / ftp::kBlockSize) << Fault();
  const auto sums = rig_->host->ReadReport();
  ASSERT_TRUE(sums) << Fault();
  for (unsigned position : {1u, 5u}) {
    SCOPED_TRACE(position);
    EXPECT_EQ((*sums)[position - 1], test::ByteSum(data));
    EXPECT_EQ(Chip(position).BlockEraseCount(), c.blockErases);
    EXPECT_EQ(Chip(position).SectorEraseCount(), c.sectorErases);
    EXPECT_EQ(Chip(position).Peek(below), 0x3C);
    EXPECT_EQ(Chip(position).Peek(above), 0x3C);
  }
  EXPECT_EQ(rig_->board().SetupViolations(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, FlashToolErase,
    ::testing::Values(EraseCase{"SectorsThenABlockThenASector", 0xF000, 0x12000, 1, 2},
                      EraseCase{"ABlockAndASector", 0x10000, 0x11000, 1, 1},
                      EraseCase{"SectorsOnly", 0x3000, 0x5000, 0, 5}),
    [](const auto& param) { return param.param.name; });

TEST_F(FlashToolRange, NonZeroStartWritesThereAndLeavesTheRestAlone) {
  constexpr uint32_t kStart = 0x3000;
  ASSERT_TRUE(Begin(kStart, 2 * ftp::kBlockSize)) << Fault();
  const auto data = Pattern(2 * ftp::kBlockSize);
  ASSERT_EQ(SendBlocks(data, 2), 2u);
  const auto sums = rig_->host->ReadReport();
  ASSERT_TRUE(sums) << Fault();
  EXPECT_EQ((*sums)[0], test::ByteSum(data));
  EXPECT_EQ(Chip(1).Peek(kStart), data[0]);
  EXPECT_EQ(Chip(1).Peek(kStart + 2047), data[2047]);
  EXPECT_EQ(Chip(1).Peek(0), 0x5A) << "the sector before the range is not erased";
}

// Positions 1 and 5 hold chips. The others report 0 as ever, except for an image whose
// sum is 0: there a 0 would read as a chip that holds it, so they report 0xFFFF.
TEST_F(FlashToolRange, EmptyPositionsNeverReportTheImagesOwnSum) {
  struct Image {
    const char* name;
    std::vector<uint8_t> bytes;
    uint16_t empty;
  };
  // The pattern with its last bytes raised until the whole sums to 0 modulo 65536.
  std::vector<uint8_t> zeroSum = Pattern(2 * ftp::kBlockSize);
  uint32_t missing = (0x10000u - test::ByteSum(zeroSum)) & 0xFFFF;
  for (auto b = zeroSum.rbegin(); missing != 0; ++b) {
    const uint32_t raise = std::min<uint32_t>(missing, 0xFFu - *b);
    *b = static_cast<uint8_t>(*b + raise);
    missing -= raise;
  }
  const Image images[] = {{"pattern", Pattern(2 * ftp::kBlockSize), 0},
                          {"crafted to sum to 0", zeroSum, 0xFFFF},
                          {"all zero", std::vector<uint8_t>(2 * ftp::kBlockSize, 0), 0xFFFF}};
  for (const Image& image : images) {
    SCOPED_TRACE(image.name);
    const auto outcome = rig_->host->Transfer(image.bytes);
    ASSERT_TRUE(outcome.sums) << Fault();
    const uint16_t sum = test::ByteSum(image.bytes);
    EXPECT_EQ(image.empty == 0xFFFF, sum == 0);
    for (unsigned position = 1; position <= ftp::kChipPositions; ++position)
      EXPECT_EQ((*outcome.sums)[position - 1], position == 1 || position == 5 ? sum : image.empty)
          << "position " << position;
  }
}

// The limit counts silence, not the length of the wait: a host that pauses between the
// bytes of a block for less than 10 s each time is waited for.
TEST_F(FlashToolRange, EveryArrivingByteRestartsTheSilenceLimit) {
  ASSERT_TRUE(Begin(0, ftp::kBlockSize)) << Fault();
  const auto data = Pattern(ftp::kBlockSize);
  constexpr size_t kPieces = 4;
  constexpr size_t kPiece = ftp::kBlockSize / kPieces;
  for (size_t i = 0; i < kPieces; ++i) {
    rig_->wire->Send(std::span(data).subspan(i * kPiece, kPiece));
    if (i + 1 < kPieces) rig_->wire->Idle(8000 * kNsPerMs);
  }
  ASSERT_TRUE(rig_->host->Expect(ftp::kBlockDone, FlashToolHost::kStepWait))
      << "given up after 24 s of a slow block";
  const auto sums = rig_->host->ReadReport();
  ASSERT_TRUE(sums) << Fault();
  EXPECT_EQ((*sums)[0], test::ByteSum(data));
}

TEST_F(FlashToolRange, HostSilentBetweenBlocksLosesTheTransferButNotTheFlashTool) {
  ASSERT_TRUE(Begin(0, 3 * ftp::kBlockSize)) << Fault();
  const auto data = Pattern(3 * ftp::kBlockSize);
  ASSERT_EQ(SendBlocks(data, 1), 1u);
  // The silence limit is 10 s by the core's cycle counter, from the wait for the next block.
  rig_->wire->Idle(9'500 * kNsPerMs);
  EXPECT_TRUE(rig_->board().Claimed()) << "still waiting at 9.5 s";
  rig_->wire->Idle(1'000 * kNsPerMs);
  EXPECT_FALSE(rig_->board().Claimed()) << "chips released";
  EXPECT_TRUE(rig_->wire->Pending().empty()) << "nothing is reported for an abandoned transfer";
  const auto again = rig_->host->Transfer(Pattern(ftp::kBlockSize));
  ASSERT_TRUE(again.sums) << Fault();
  EXPECT_EQ((*again.sums)[0], test::ByteSum(Pattern(ftp::kBlockSize)));
}

TEST_F(FlashToolRange, UnservedReceiveModeEndsCommandRecognitionForGood) {
  rig_->wire->Send({ftp::kProbe2, ftp::kMode8A});
  EXPECT_EQ(rig_->wire->Receive(1, FlashToolHost::kProbeWait),
            std::vector<uint8_t>{ftp::kProbe2Reply});
  rig_->wire->Send({ftp::kProbe});
  EXPECT_TRUE(rig_->wire->Receive(1, FlashToolHost::kProbeWait).empty());
  rig_->wire->Send({ftp::kProbe, ftp::kStartDownload});
  EXPECT_TRUE(rig_->wire->Receive(1, FlashToolHost::kReadyWait).empty()) << "no transfer opens";
}

}  // namespace
}  // namespace q9::sim
