#include "flashtool/transfer_plan.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace {

std::array<uint8_t, 1024> Header(uint32_t start, uint32_t length) {
  std::array<uint8_t, 1024> h;
  h.fill(0xFF);
  for (int i = 0; i < 4; ++i) {
    h[i] = static_cast<uint8_t>(start >> (24 - 8 * i));
    h[4 + i] = static_cast<uint8_t>(length >> (24 - 8 * i));
  }
  return h;
}

struct PlanCase {
  const char* name;
  uint32_t start;
  uint32_t imageLength;
  uint32_t length;
  uint32_t blocks;
  bool onChips;
};

class PlanTransferCases : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PlanTransferCases, RangeBlocksAndReach) {
  const PlanCase& c = GetParam();
  const auto header = Header(c.start, c.imageLength);
  const ft::TransferPlan plan = ft::PlanTransfer(header.data());
  EXPECT_EQ(plan.start, c.start);
  EXPECT_EQ(plan.length, c.length);
  EXPECT_EQ(plan.blocks, c.blocks);
  EXPECT_EQ(plan.onChips, c.onChips);
  if (plan.length > 0) {
    EXPECT_EQ(plan.end, c.start + c.imageLength);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Headers, PlanTransferCases,
    ::testing::Values(
        PlanCase{"Empty", 0, 0, 0, 0, true},
        PlanCase{"OneBlock", 0, 1024, 1024, 1, true},
        PlanCase{"PartBlockRoundsUp", 0, 1025, 1025, 2, true},
        PlanCase{"FourMiB", 0, 0x400000, 0x400000, 4096, true},
        PlanCase{"NonZeroStart", 0x10000, 0x2000, 0x2000, 8, true},
        PlanCase{"FillsSixteenMiB", 0, 0x1000000, 0x1000000, 16384, true},
        PlanCase{"OneBlockPastSixteenMiB", 0, 0x1000400, 0x1000400, 16385, false},
        PlanCase{"LastPartBlockPastSixteenMiB", 0xFFFC00, 0x300, 0x300, 1, true},
        PlanCase{"UnalignedStartWholeBlockPast", 0xFFFE00, 0x100, 0x100, 1, false},
        PlanCase{"StartAtSixteenMiB", 0x1000000, 1024, 1024, 1, false},
        PlanCase{"EndWrapsPastZero", 0xFFFFF000, 0x2000, 0, 0, false},
        PlanCase{"EndNearTopWithoutWrap", 0xFFFFFE00, 0x100, 0x100, 1, false},
        PlanCase{"LengthAllOnes", 0, 0xFFFFFFFF, 0xFFFFFFFF, 4194304, false}),
    [](const auto& param) { return param.param.name; });

TEST(PlanTransfer, ReservedBytesHaveNoEffect) {
  auto a = Header(0x1000, 0x800);
  auto b = a;
  for (size_t i = 8; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i);
  const auto pa = ft::PlanTransfer(a.data());
  const auto pb = ft::PlanTransfer(b.data());
  EXPECT_EQ(pa.start, pb.start);
  EXPECT_EQ(pa.length, pb.length);
  EXPECT_EQ(pa.blocks, pb.blocks);
}

// The sectors a transfer erases, and how they go out as commands: 64 KiB blocks where whole
// aligned blocks lie among them, 4 KiB sectors for the rest.
struct EraseCase {
  const char* name;
  uint32_t start;
  uint32_t length;
  uint32_t firstSector;
  uint32_t sectorCount;
  std::vector<std::pair<uint32_t, uint32_t>> steps;  // address, sectors
};

class EraseCommands : public ::testing::TestWithParam<EraseCase> {};

TEST_P(EraseCommands, CoverExactlyTheSectorsOfTheRange) {
  const EraseCase& c = GetParam();
  const auto header = Header(c.start, c.length);
  const ft::TransferPlan plan = ft::PlanTransfer(header.data());
  const ft::ErasedSectors sectors = ft::SectorsToErase(plan);
  EXPECT_EQ(sectors.first, c.firstSector);
  EXPECT_EQ(sectors.count, c.sectorCount);
  std::vector<std::pair<uint32_t, uint32_t>> steps;
  const uint32_t end = sectors.first + sectors.count;
  for (uint32_t sector = sectors.first; sector < end;) {
    const ft::EraseStep step = ft::NextEraseStep(sector, end);
    steps.emplace_back(step.address, step.sectors);
    sector += step.sectors;
  }
  EXPECT_EQ(steps, c.steps);
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, EraseCommands,
    ::testing::Values(
        EraseCase{"Empty", 0, 0, 0, 0, {}},
        EraseCase{"OneBlockOfData", 0, 1024, 0, 1, {{0, 1}}},
        EraseCase{"JustUnderABlock", 0, 0xFC00, 0, 16, {{0x0000, 16}}},
        EraseCase{"ExactlyOneBlock", 0, 0x10000, 0, 16, {{0x0000, 16}}},
        EraseCase{"BlockAndASector", 0, 0x10400, 0, 17, {{0x0000, 16}, {0x10000, 1}}},
        EraseCase{"UnalignedOnBothEnds", 0xF000, 0x12000, 0xF, 18,
                  {{0xF000, 1}, {0x10000, 16}, {0x20000, 1}}},
        EraseCase{"SectorsUpToABlockThenABlock", 0x8000, 0x18000, 0x8, 24,
                  {{0x8000, 1}, {0x9000, 1}, {0xA000, 1}, {0xB000, 1}, {0xC000, 1}, {0xD000, 1},
                   {0xE000, 1}, {0xF000, 1}, {0x10000, 16}}},
        // Unaligned start: each 4 KiB step erases the sector that holds it.
        EraseCase{"StartInsideASector", 0x0800, 0x1000, 0, 1, {{0x0000, 1}}},
        EraseCase{"StartInsideASectorWithAPartStep", 0x0800, 0x1001, 0, 2, {{0x0000, 1}, {0x1000, 1}}},
        EraseCase{"FourMiB", 0, 0x400000, 0, 1024,
                  [] {
                    std::vector<std::pair<uint32_t, uint32_t>> s;
                    for (uint32_t a = 0; a < 0x400000; a += 0x10000) s.emplace_back(a, 16);
                    return s;
                  }()},
        EraseCase{"OffTheChips", 0xFFFC00, 0x800, 0, 0, {}}),
    [](const auto& param) { return param.param.name; });

struct FitCase {
  const char* name;
  uint32_t start;
  uint32_t length;
  uint8_t capacityCode;
  bool fits;
};

class RangeFitsChip : public ::testing::TestWithParam<FitCase> {};

TEST_P(RangeFitsChip, OnlyWhenEveryWholeBlockLiesBelowTheCapacity) {
  const FitCase& c = GetParam();
  const auto header = Header(c.start, c.length);
  EXPECT_EQ(ft::RangeFitsChip(ft::PlanTransfer(header.data()), c.capacityCode), c.fits);
}

INSTANTIATE_TEST_SUITE_P(
    Chips, RangeFitsChip,
    ::testing::Values(FitCase{"EmptyRangeOnAnyChip", 0, 0, 0x00, true},
                      FitCase{"FillsA64KiBChip", 0, 0x10000, 0x10, true},
                      FitCase{"OneBlockPastA64KiBChip", 0, 0x10400, 0x10, false},
                      FitCase{"PartBlockEndsPastTheChip", 0xFE00, 0x100, 0x10, false},
                      FitCase{"StartsAtTheEndOfTheChip", 0x10000, 0x400, 0x10, false},
                      FitCase{"FourMiBOnA4MiBChip", 0, 0x400000, 0x16, true},
                      FitCase{"FourMiBOnA2MiBChip", 0, 0x400000, 0x15, false},
                      FitCase{"SixteenMiBChip", 0, 0x1000000, 0x18, true},
                      FitCase{"LargerPartsNumberedOtherwise", 0, 0x1000000, 0x20, true},
                      FitCase{"NoCapacityAtAll", 0, 0x400, 0x00, false},
                      FitCase{"OffTheChips", 0, 0x1000400, 0x19, false}),
    [](const auto& param) { return param.param.name; });

}  // namespace
