// The host's read over the fast link against a scripted flash tool that holds per position
// its chip's bytes: the file takes what most positions hold, each position that differs keeps
// its own blocks, smaller chips are compared only as far as they reach, and answers lost or
// damaged on the line are asked for again, within bounds.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "flashlink/fast_read.h"
#include "tests/flashlink/fake_flash_tool.h"
#include "tests/support/pseudo_random.h"

namespace q9 {
namespace {

constexpr uint32_t kBlock = fast::kBlockSize;

// A flash tool of the fast link that serves kChips and kRead from `chips` (index 0 is
// position 1; an empty vector is no chip). Its answers can be lost or damaged by number.
class ReadingTool : public SerialPort {
 public:
  ReadingTool(test::FakeClock& clock, std::vector<std::vector<uint8_t>> chips)
      : clock_(clock), chips_(std::move(chips)) {
    chips_.resize(9);
  }
  std::set<int> lost, damaged;  // answers by number (from 0)
  int silentFrom = -1;          // from this answer on, none
  bool refuse = false;
  int answers = 0;

  bool SetLineSettings(const LineSettings&) override { return true; }
  bool SetTimeouts(const Timeouts&) override { return true; }
  bool PurgeReceived() override { return true; }
  bool SetRtsLine(bool) override { return true; }
  bool SetDtrLine(bool) override { return true; }
  size_t Read(uint8_t* buf, size_t n) override {
    if (out_.empty()) {
      clock_.elapsed += 50;  // a read's time-out
      return 0;
    }
    n = std::min(n, out_.size());
    std::copy_n(out_.begin(), n, buf);
    out_.erase(out_.begin(), out_.begin() + static_cast<long>(n));
    return n;
  }
  size_t Write(const uint8_t* buf, size_t n) override {
    decoder_.Feed(std::span(buf, n));
    while (auto frame = decoder_.Next()) Serve(*frame);
    return n;
  }
  void Close() override {}
  bool Lost() const override { return false; }

 private:
  uint8_t Capacity(const std::vector<uint8_t>& chip) const {
    return static_cast<uint8_t>(std::countr_zero(chip.size()));
  }
  void Answer(uint8_t kind, uint16_t sequence, std::span<const uint8_t> payload = {}) {
    const int number = answers++;
    if (lost.count(number) || (silentFrom >= 0 && number >= silentFrom)) return;
    auto bytes = fast::EncodeFrame(kind, sequence, payload);
    if (damaged.count(number)) bytes[fast::kHeaderSize] ^= 0x10;
    out_.insert(out_.end(), bytes.begin(), bytes.end());
  }
  void Serve(const fast::LinkFrame& f) {
    if (f.kind == fast::kChips) {
      std::vector<uint8_t> found(fast::kChipsFoundSize, 0xFF);
      for (unsigned p = 0; p < 9; ++p) {
        if (chips_[p].empty()) continue;
        uint8_t* id = &found[p * fast::kReportEntrySize + fast::kEntryJedecOffset];
        id[0] = 0xEF, id[1] = 0x40, id[2] = Capacity(chips_[p]);
      }
      Answer(fast::kChipsFound, f.sequence, found);
      return;
    }
    if (f.kind != fast::kRead) return;
    const uint32_t address = f.Word(0), position = f.Word(1), compare = f.Word(2);
    if (refuse || position >= 9 || chips_[position].size() < address + kBlock) {
      Answer(fast::kRefused, f.sequence, std::vector<uint8_t>{fast::kRead, 0, 0, 0});
      return;
    }
    auto blockOf = [&](unsigned p) {
      return std::vector<uint8_t>(chips_[p].begin() + address, chips_[p].begin() + address + kBlock);
    };
    const auto block = blockOf(position);
    uint32_t differs = 0;
    for (unsigned p = 0; p < 9; ++p)
      if ((compare & (1u << p)) && p != position && blockOf(p) != block) differs |= 1u << p;
    if (differs != 0) {
      const uint8_t word[4] = {static_cast<uint8_t>(differs), static_cast<uint8_t>(differs >> 8), 0, 0};
      Answer(fast::kReadDiffers, f.sequence, word);
    } else if (std::all_of(block.begin(), block.end(), [](uint8_t b) { return b == 0xFF; })) {
      Answer(fast::kReadBlank, f.sequence);
    } else {
      Answer(fast::kReadData, f.sequence, block);
    }
  }

  test::FakeClock& clock_;
  std::vector<std::vector<uint8_t>> chips_;
  fast::FrameDecoder decoder_;
  std::vector<uint8_t> out_;
};

struct Rig {
  explicit Rig(std::vector<std::vector<uint8_t>> contents) : tool(clock, std::move(contents)), session(tool, clock) {}
  FastReadResult Read(uint32_t length) {
    const auto found = FindChips(session);
    EXPECT_TRUE(found);
    if (!found) return {};
    chips = *found;
    return FastRead(session, clock, chips, length, [&](int percent) { progress.push_back(percent); });
  }
  test::FakeClock clock;
  ReadingTool tool;
  FastLinkSession session;
  FoundChips chips;
  std::vector<int> progress;
};

std::vector<uint8_t> Content(uint32_t blocks, unsigned stream, std::initializer_list<uint32_t> erased = {}) {
  auto bytes = test::PseudoRandomBytes(blocks * kBlock, stream);
  for (uint32_t b : erased) std::fill_n(bytes.begin() + b * kBlock, kBlock, uint8_t{0xFF});
  return bytes;
}

TEST(FastReadHost, TheFileTakesWhatMostPositionsHoldAndEachOtherKeepsItsOwn) {
  const auto common = Content(4, 3, {2});
  auto odd = common;
  odd[kBlock + 5] ^= 0x80;   // block 1
  odd[3 * kBlock] ^= 0x01;   // block 3
  auto other = common;
  other[3 * kBlock + 9] = 0;  // block 3, another byte than `odd`'s
  // Positions 1, 2, 4 alike; 3 and 6 each with bytes of their own; 5 fitted with nothing.
  Rig r({common, common, odd, common, {}, other});
  const FastReadResult result = r.Read(4 * kBlock);
  ASSERT_EQ(result.end, FastReadResult::End::Read);
  EXPECT_EQ(result.image, common);
  EXPECT_EQ(result.read, 0b101111);
  EXPECT_EQ(result.differing, (1u << 2) | (1u << 5));
  EXPECT_EQ(result.PositionImage(2, r.chips.Capacity(2)), odd);
  EXPECT_EQ(result.PositionImage(5, r.chips.Capacity(5)), other);
  EXPECT_EQ(result.PositionImage(0, r.chips.Capacity(0)), common);
  EXPECT_EQ(result.ownBlocks[2].size(), 2u);
  EXPECT_EQ(result.blankBlocks, 1u);
  EXPECT_EQ(r.progress.back(), 100);
}

TEST(FastReadHost, OnATieTheLowestPositionsBlockGoesToTheFile) {
  const auto a = Content(1, 5);
  auto b = a;
  b[17] ^= 0xFF;
  Rig r({b, a});  // position 1 holds b, position 2 holds a
  const FastReadResult result = r.Read(kBlock);
  ASSERT_EQ(result.end, FastReadResult::End::Read);
  EXPECT_EQ(result.image, b);
  EXPECT_EQ(result.differing, 1u << 1);
  EXPECT_EQ(result.PositionImage(1, r.chips.Capacity(1)), a);
}

TEST(FastReadHost, ASmallerChipIsComparedOnlyAsFarAsItReaches) {
  const auto big = Content(4, 9);
  const std::vector<uint8_t> small(big.begin(), big.begin() + kBlock);  // 1 KiB: code 0x0A
  Rig r({small, big});
  const FastReadResult result = r.Read(16 * kBlock);  // more than the largest chip holds
  ASSERT_EQ(result.end, FastReadResult::End::Read);
  EXPECT_EQ(result.length, 4 * kBlock);
  EXPECT_EQ(result.image, big);
  EXPECT_EQ(result.differing, 0u);
  EXPECT_EQ(r.chips.Capacity(0), kBlock);
  EXPECT_EQ(result.PositionImage(0, r.chips.Capacity(0)), small);
}

// Faults on the line: the read still ends with every byte right, or ends within its bound
// with nothing handed on.
TEST(FastReadHost, AnswersLostOrDamagedAreAskedForAgainUpToABound) {
  struct Case {
    const char* name;
    std::set<int> lost, damaged;
    int silentFrom;
    bool refuse;
    FastReadResult::End end;
  };
  std::set<int> always;
  for (int n = 1; n < 200; ++n) always.insert(n);
  const Case cases[] = {
      {"one lost, one damaged", {2}, {4}, -1, false, FastReadResult::End::Read},
      {"the last answer lost", {8}, {}, -1, false, FastReadResult::End::Read},
      {"every answer damaged", {}, always, -1, false, FastReadResult::End::Damaged},
      {"silent after the chips", {}, {}, 1, false, FastReadResult::End::Silent},
      {"refused", {}, {}, -1, true, FastReadResult::End::Refused},
  };
  const auto content = Content(8, 13);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r({content, content});
    r.tool.lost = c.lost;
    r.tool.damaged = c.damaged;
    r.tool.silentFrom = c.silentFrom;
    r.tool.refuse = c.refuse;
    const FastReadResult result = r.Read(8 * kBlock);
    EXPECT_EQ(result.end, c.end);
    if (c.end == FastReadResult::End::Read) {
      EXPECT_EQ(result.image, content);
      EXPECT_GT(result.resent, 0u);
    } else {
      EXPECT_TRUE(result.image.empty()) << "nothing read in part is handed on";
    }
    EXPECT_LT(r.clock.elapsed, 60'000u) << "every wait is bounded";
  }
}

}  // namespace
}  // namespace q9
