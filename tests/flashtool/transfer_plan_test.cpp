#include "flashtool/transfer_plan.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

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

}  // namespace
