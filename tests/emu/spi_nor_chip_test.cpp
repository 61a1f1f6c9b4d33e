// The SPI NOR chip model, driven through its pins only.
#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <string>
#include <utility>

#include "sim/emu/spi_nor_chip.h"
#include "tests/emu/spi_driver.h"

namespace q9::sim {
namespace {

using test::SpiDriver;

SpiNorChipConfig Maker(uint8_t maker) {
  SpiNorChipConfig c;
  c.manufacturer = maker;
  return c;
}
SpiNorChipConfig Typical() {
  SpiNorChipConfig c;
  c.timing = ChipTiming::Typical;
  return c;
}
SpiNorChipConfig WithStatus(uint8_t status, uint8_t status2 = 0) {
  SpiNorChipConfig c;
  c.initialStatus = status;
  c.initialStatus2 = status2;
  return c;
}

std::vector<uint8_t> Jedec(SpiDriver& d) {
  d.Select();
  d.Out(0x9F);
  std::vector<uint8_t> id{d.In(), d.In(), d.In()};
  d.Deselect();
  return id;
}

TEST(SpiNorChip, JedecIdentification) {
  struct Case {
    uint8_t maker;
    std::vector<uint8_t> expected;
  };
  for (const Case& c : {Case{0xEF, {0xEF, 0x40, 0x18}}, Case{0xC2, {0xC2, 0x40, 0x18}}}) {
    SpiNorChip chip(Maker(c.maker));
    SpiDriver d(chip);
    EXPECT_EQ(Jedec(d), c.expected);
  }
}

TEST(SpiNorChip, MisoIsHighImpedanceOutsideOutputAndChangesOnFallingEdge) {
  SpiNorChip chip;
  SpiDriver d(chip);
  EXPECT_FALSE(chip.DrivesMiso());
  d.Select();
  d.Out(0x9F);
  EXPECT_FALSE(chip.DrivesMiso()) << "nothing is driven during the instruction";
  d.SetSck(false);  // first falling edge after the opcode presents bit 7 of 0xEF
  EXPECT_TRUE(chip.DrivesMiso());
  EXPECT_TRUE(chip.Miso());
  d.SetSck(true);
  EXPECT_TRUE(chip.Miso()) << "a rising edge does not move the output";
  for (int i = 0; i < 3; ++i) {  // bits 6..4 of 0xEF = 1 1 0
    d.SetSck(false);
    d.SetSck(true);
  }
  EXPECT_FALSE(chip.Miso());
  d.Deselect();
  EXPECT_FALSE(chip.DrivesMiso());
}

TEST(SpiNorChip, MosiIsSampledOnlyOnRisingEdges) {
  SpiNorChip chip;
  SpiDriver d(chip);
  d.Select();
  // 0x06 sent with MOSI toggled while the clock is high, after each rising edge.
  for (int i = 7; i >= 0; --i) {
    d.SetSck(false);
    d.SetMosi(((0x06 >> i) & 1) != 0);
    d.SetSck(true);
    d.SetMosi(((0x06 >> i) & 1) == 0);
  }
  d.Deselect();
  EXPECT_EQ(d.Status() & SpiNorChip::kWel, SpiNorChip::kWel);
}

TEST(SpiNorChip, WriteEnableLatchRules) {
  struct Case {
    const char* name;
    std::vector<std::vector<uint8_t>> commands;
    bool wel;
  };
  const std::vector<Case> cases = {
      {"write enable sets it", {{0x06}}, true},
      {"write disable clears it", {{0x06}, {0x04}}, false},
      {"page program clears it", {{0x06}, {0x02, 0, 0, 0, 0x12}}, false},
      {"sector erase clears it", {{0x06}, {0x20, 0, 0, 0}}, false},
      {"status write clears it", {{0x06}, {0x01, 0x00}}, false},
      {"a partial command leaves it set", {{0x06}, {0x20, 0, 0}}, true},
      {"write enable with extra bits is no write enable", {{0x06, 0x00}}, false},
      {"read commands leave it", {{0x06}, {0x03, 0, 0, 0}, {0x9F}}, true},
  };
  for (const Case& c : cases) {
    SpiNorChip chip;
    SpiDriver d(chip);
    for (const auto& cmd : c.commands) {
      d.Select();
      for (uint8_t b : cmd) d.Out(b);
      d.Deselect();
    }
    EXPECT_EQ((d.Status() & SpiNorChip::kWel) != 0, c.wel) << c.name;
  }
}

TEST(SpiNorChip, ProgramAndEraseNeedTheWriteEnableLatch) {
  SpiNorChip chip;
  SpiDriver d(chip);
  d.Command({0x02, 0x00, 0x10, 0x00, 0x00});
  EXPECT_EQ(chip.Peek(0x1000), 0xFF);
  chip.Poke(0x2000, 0x00);
  d.Command({0x20, 0x00, 0x20, 0x00});
  EXPECT_EQ(chip.Peek(0x2000), 0x00);
}

TEST(SpiNorChip, PageProgramWrapsAtThePageEndAndOnlyClearsBits) {
  SpiNorChip chip;
  SpiDriver d(chip);
  chip.Poke(0x1100, 0xF0);
  std::vector<uint8_t> data(4);
  data = {0x11, 0x22, 0x3C, 0x44};
  d.Program(0x10FE, data);  // two bytes at the page end, two wrap to the page start
  EXPECT_EQ(d.Read(0x10FE, 2), (std::vector<uint8_t>{0x11, 0x22}));
  EXPECT_EQ(d.Read(0x1000, 2), (std::vector<uint8_t>{0x3C, 0x44}));
  EXPECT_EQ(chip.Peek(0x1100), 0xF0) << "the next page is untouched";
  d.Program(0x1000, {0xF3});
  EXPECT_EQ(chip.Peek(0x1000), 0x30) << "0x3C AND 0xF3";
}

TEST(SpiNorChip, EachEraseClearsExactlyItsAlignedSize) {
  struct Case {
    uint8_t opcode;
    uint32_t size;
    bool block;
  };
  for (const Case& c : {Case{0x20, 4096, false}, Case{0x52, 32 * 1024, true}, Case{0xD8, 64 * 1024, true}}) {
    SpiNorChip chip;
    SpiDriver d(chip);
    const uint32_t first = 3 * c.size;
    for (uint32_t a : {first - 1, first, first + c.size - 1, first + c.size}) chip.Poke(a, 0);
    d.Erase(c.opcode, first + c.size / 2 + 0x123);  // any address inside
    EXPECT_EQ(chip.Peek(first - 1), 0x00) << std::hex << int(c.opcode);
    EXPECT_EQ(chip.Peek(first), 0xFF) << std::hex << int(c.opcode);
    EXPECT_EQ(chip.Peek(first + c.size - 1), 0xFF) << std::hex << int(c.opcode);
    EXPECT_EQ(chip.Peek(first + c.size), 0x00) << std::hex << int(c.opcode);
    EXPECT_EQ(chip.SectorEraseCount(), c.block ? 0u : 1u);
    EXPECT_EQ(chip.BlockEraseCount(), c.block ? 1u : 0u);
  }
}

TEST(SpiNorChip, ReadsWrapAtTheEndOfTheChip) {
  SpiNorChip chip;
  SpiDriver d(chip);
  chip.Poke(SpiNorChip::kCapacity - 1, 0x12);
  chip.Poke(0, 0x34);
  EXPECT_EQ(d.Read(SpiNorChip::kCapacity - 1, 2), (std::vector<uint8_t>{0x12, 0x34}));
}

TEST(SpiNorChip, WhileBusyOnlyStatusReadsAreHeard) {
  SpiNorChip chip(Typical());
  SpiDriver d(chip);
  chip.Poke(0x5000, 0x00);
  d.EraseSector(0x0000);  // 45 ms
  d.now += 10 * kNsPerMs;
  EXPECT_EQ(d.Status() & SpiNorChip::kBusy, SpiNorChip::kBusy);
  EXPECT_EQ(d.Status() & SpiNorChip::kWel, SpiNorChip::kWel) << "WEL holds until completion";
  d.EraseSector(0x5000);
  d.Command({0x9F});
  EXPECT_GE(chip.IgnoredWhileBusyCount(), 3u);
  d.now += 40 * kNsPerMs;
  EXPECT_EQ(d.Status(), 0x00);
  EXPECT_EQ(chip.Peek(0x5000), 0x00) << "the erase sent while busy was ignored";
}

TEST(SpiNorChip, StatusReadsRepeatAndFollowTheBusyBit) {
  SpiNorChip chip(Typical());
  SpiDriver d(chip);
  d.Program(0, {0x00});  // 0.4 ms
  d.Select();
  d.Out(0x05);
  EXPECT_EQ(d.In() & SpiNorChip::kBusy, SpiNorChip::kBusy);
  d.now += kNsPerMs;
  EXPECT_EQ(d.In() & SpiNorChip::kBusy, 0);
  d.Deselect();
}

// Each operation keeps the chip busy for its time under each timing; the slow fault sets
// every erase size to its datasheet maximum, whatever the board's timing.
TEST(SpiNorChip, EveryOperationIsBusyForItsTimingsTime) {
  constexpr SimTime ms = kNsPerMs, us = kNsPerUs;
  struct Operation {
    const char* name;
    std::vector<uint8_t> command;
  };
  const Operation ops[] = {
      {"status write", {0x01, 0x00}}, {"page program", {0x02, 0x00, 0x01, 0x00, 0x00}},
      {"4 KiB erase", {0x20, 0, 0x10, 0}}, {"32 KiB erase", {0x52, 0, 0x80, 0}},
      {"64 KiB erase", {0xD8, 0x01, 0, 0}}, {"chip erase", {0xC7}}};
  struct Case {
    const char* name;
    ChipTiming timing;
    std::optional<EraseTimes> erase;
    SimTime busy[6];  // in the order of ops
  };
  const Case cases[] = {
      {"typical", ChipTiming::Typical, {}, {10 * ms, 400 * us, 45 * ms, 120 * ms, 150 * ms, 40'000 * ms}},
      {"slow", ChipTiming::Slow, {}, {15 * ms, 3 * ms, 400 * ms, 1600 * ms, 2000 * ms, 200'000 * ms}},
      {"fast", ChipTiming::Fast, {}, {0, 0, 0, 0, 0, 0}},
      {"slow fault on a fast board", ChipTiming::Fast, kMaximumEraseTimes,
       {0, 0, 400 * ms, 1600 * ms, 2000 * ms, 200'000 * ms}},
  };
  for (const Case& c : cases) {
    for (size_t i = 0; i < std::size(ops); ++i) {
      SpiNorChipConfig config;
      config.timing = c.timing;
      config.eraseTimes = c.erase;
      SpiNorChip chip(config);
      SpiDriver d(chip);
      d.Command({0x06});
      d.Select();
      for (uint8_t b : ops[i].command) d.Out(b);
      d.Deselect();
      const SimTime start = d.now;
      if (c.busy[i] > 0) {
        d.now = start + c.busy[i] - 1;
        EXPECT_TRUE(d.Status() & SpiNorChip::kBusy) << c.name << ", " << ops[i].name;
      }
      d.now = start + c.busy[i];
      EXPECT_FALSE(d.Status() & SpiNorChip::kBusy) << c.name << ", " << ops[i].name;
    }
  }
}

// MOSI must be steady before the rising edge: changed in the same step, it is counted and the
// chip takes the old level.
TEST(SpiNorChip, MosiChangedWithTheRisingEdgeIsCountedAndMissed) {
  enum class Drive { WithFallingEdge, WhileLow, WithRisingEdge };
  struct Case {
    const char* name;
    Drive drive;
    uint32_t violations;
    bool wel;
  };
  const Case cases[] = {
      {"MOSI with the falling edge", Drive::WithFallingEdge, 0, true},
      {"MOSI while the clock is low", Drive::WhileLow, 0, true},
      // 0x06 after a high MOSI changes level three times; the chip reads 0x83 instead.
      {"MOSI with the rising edge", Drive::WithRisingEdge, 3, false},
  };
  for (const Case& c : cases) {
    SpiNorChip chip;
    SpiDriver d(chip);
    d.Select();
    for (int i = 7; i >= 0; --i) {
      const bool bit = ((0x06 >> i) & 1) != 0;
      switch (c.drive) {
        case Drive::WithFallingEdge:
          d.SetSckAndMosi(false, bit);
          d.SetSck(true);
          break;
        case Drive::WhileLow:
          d.SetSck(false);
          d.SetMosi(bit);
          d.SetSck(true);
          break;
        case Drive::WithRisingEdge:
          d.SetSck(false);
          d.SetSckAndMosi(true, bit);
          break;
      }
    }
    d.Deselect();
    EXPECT_EQ(chip.SetupViolationCount(), c.violations) << c.name;
    EXPECT_EQ((d.Status() & SpiNorChip::kWel) != 0, c.wel) << c.name;
  }
}

TEST(SpiNorChip, SmallerCapacityCodeMakesAChipThatWrapsItsAddresses) {
  SpiNorChipConfig config;
  config.capacityCode = 0x10;  // 64 KiB
  SpiNorChip chip(config);
  SpiDriver d(chip);
  d.Select();
  d.Out(0x9F);
  EXPECT_EQ((std::vector<uint8_t>{d.In(), d.In(), d.In()}), (std::vector<uint8_t>{0xEF, 0x40, 0x10}));
  d.Deselect();
  EXPECT_EQ(chip.Capacity(), 64u * 1024);
  d.Program(0x10005, {0x5A});
  EXPECT_EQ(chip.Peek(0x00005), 0x5A) << "one block past the end lands on the first";
  chip.Poke(0xFFFF, 0x12);
  EXPECT_EQ(d.Read(0xFFFF, 7), (std::vector<uint8_t>{0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x5A}));

  SpiNorChip large;
  SpiDriver l(large);
  l.Program(0x10005, {0x5A});
  EXPECT_EQ(large.Peek(0x00005), 0xFF);
  EXPECT_EQ(large.Peek(0x10005), 0x5A);
}

TEST(SpiNorChip, BlockProtectionRefusesWritesUntilTheStatusIsCleared) {
  struct Case {
    uint8_t status;
    uint8_t status2;
    uint32_t address;
    bool isProtected;
  };
  constexpr uint8_t kCmp = SpiNorChip::kCmp;
  const Case cases[] = {
      {0x1C, 0, 0x000000, true},   // BP2..0 = 111: all
      {0x04, 0, 0xFC0000, true},   // upper 256 KiB
      {0x04, 0, 0xFBFFFF, false},
      {0x18, 0, 0x800000, true},   // BP2..0 = 110: upper 8 MiB
      {0x18, 0, 0x7FFFFF, false},
      {0x24, 0, 0x03FFFF, true},   // TB: lower 256 KiB
      {0x24, 0, 0x040000, false},
      {0x44, 0, 0xFFF000, true},   // SEC: upper 4 KiB
      {0x44, 0, 0xFFEFFF, false},
      {0x54, 0, 0xFF8000, true},   // SEC, BP2..0 = 101: upper 32 KiB
      {0x54, 0, 0xFF7FFF, false},
      {0x80, 0, 0x000000, false},  // SRP0 alone protects no block
      // CMP protects the complement of the range.
      {0x04, kCmp, 0xFC0000, false},
      {0x04, kCmp, 0xFBFFFF, true},
      {0x64, kCmp, 0x000FFF, false},  // everything but the lower 4 KiB
      {0x64, kCmp, 0x001000, true},
      {0x00, kCmp, 0x123456, true},   // no range: all
      {0x1C, kCmp, 0x000000, false},  // the whole chip: none
  };
  for (const Case& c : cases) {
    SpiNorChip chip(WithStatus(c.status, c.status2));
    SpiDriver d(chip);
    EXPECT_EQ(chip.IsProtected(c.address), c.isProtected) << std::hex << int(c.status) << " "
                                                         << int(c.status2) << " " << c.address;
    d.Program(c.address, {0x00});
    EXPECT_EQ(chip.Peek(c.address), c.isProtected ? 0xFF : 0x00);
  }
  SpiNorChip chip(WithStatus(0x9C));
  SpiDriver d(chip);
  d.Command({0x06});
  d.Command({0x01, 0x00});
  EXPECT_EQ(d.Status(), 0x00);
  d.Program(0x1234, {0x5A});
  EXPECT_EQ(chip.Peek(0x1234), 0x5A);
}

TEST(SpiNorChip, StuckBitIgnoresProgramAndErase) {
  struct Case {
    bool level;
    uint8_t written;
    uint8_t readBack;
  };
  for (const Case& c : {Case{true, 0x00, 0x08}, Case{false, 0xFF, 0xF7}}) {
    SpiNorChipConfig config;
    config.stuckBit = StuckBit{0x42, 3, c.level};
    SpiNorChip chip(config);
    SpiDriver d(chip);
    d.EraseSector(0);
    d.Program(0x42, {c.written});
    EXPECT_EQ(d.Read(0x42, 1)[0], c.readBack);
  }
}

// 01h with two bytes writes both status registers, 31h the second alone; 35h reads it.
// A chip erase is refused while CMP leaves any block protected.
TEST(SpiNorChip, SecondStatusRegisterIsWrittenAndReadAndItsCmpBitCounts) {
  SpiNorChip chip;
  SpiDriver d(chip);
  auto status2 = [&] {
    d.Select();
    d.Out(0x35);
    const uint8_t s = d.In();
    d.Deselect();
    return s;
  };
  EXPECT_EQ(status2(), 0x00);
  d.Command({0x06});
  d.Command({0x01, 0x04, SpiNorChip::kCmp});  // upper 256 KiB, complemented
  EXPECT_EQ(d.Status(), 0x04);
  EXPECT_EQ(status2(), SpiNorChip::kCmp);
  d.Program(0x000000, {0x00});
  d.Program(0xFC0000, {0x00});
  EXPECT_EQ(chip.Peek(0x000000), 0xFF) << "protected by CMP";
  EXPECT_EQ(chip.Peek(0xFC0000), 0x00) << "the range itself is open";
  d.Command({0x06});
  d.Command({0xC7});
  EXPECT_EQ(chip.Peek(0xFC0000), 0x00) << "no chip erase while blocks are protected";
  d.Command({0x06});
  d.Command({0x31, 0x00});
  EXPECT_EQ(status2(), 0x00);
  EXPECT_EQ(d.Status(), 0x04) << "31h leaves status register 1 alone";
  EXPECT_EQ(chip.UnmodelledCommandCount(), 0u);
}

// 66h then 99h resets the chip at once, even while busy: the erase stops part-way, and the
// cells it had not reached keep their contents. 99h without 66h just before it does nothing.
TEST(SpiNorChip, ResetPairStopsARunningEraseHalfWay) {
  struct Case {
    const char* name;
    std::vector<std::vector<uint8_t>> commands;
    bool resets;
  };
  const Case cases[] = {
      {"66h 99h", {{0x66}, {0x99}}, true},
      {"99h alone", {{0x99}}, false},
      {"66h, a status read, 99h", {{0x66}, {0x05, 0xFF}, {0x99}}, false},
  };
  for (const Case& c : cases) {
    SpiNorChip chip(Typical());
    SpiDriver d(chip);
    for (uint32_t a = 0; a < SpiNorChip::kSectorSize; ++a) chip.Poke(a, 0x00);
    d.EraseSector(0);  // 45 ms
    d.now += 45 * kNsPerMs / 2;
    for (const auto& command : c.commands) {
      d.Select();
      for (uint8_t b : command) d.Out(b);
      d.Deselect();
    }
    d.now += 50 * kNsPerUs;  // the reset takes 30 us
    const uint8_t status = d.Status();
    EXPECT_EQ((status & SpiNorChip::kBusy) != 0, !c.resets) << c.name;
    EXPECT_EQ((status & SpiNorChip::kWel) != 0, !c.resets) << c.name;
    d.now += 100 * kNsPerMs;
    EXPECT_EQ(chip.Peek(0x000), 0xFF) << c.name;
    EXPECT_EQ(chip.Peek(0x7FF), 0xFF) << c.name;
    EXPECT_EQ(chip.Peek(0x801), c.resets ? 0x00 : 0xFF) << c.name << ": past the half";
    EXPECT_EQ(chip.Peek(0xFFF), c.resets ? 0x00 : 0xFF) << c.name;
    d.Program(0x800, {0x5A});
    EXPECT_EQ(chip.Peek(0x800), c.resets ? 0x00 : 0x5A) << c.name << ": the chip takes commands again";
    EXPECT_EQ(chip.UnmodelledCommandCount(), 0u) << c.name;
  }
}

// After B9h only ABh is heard, and only once the chip is down (tDP, 3 us); ABh releases it
// and, after three dummy bytes, gives its device ID (17h for the 16 MiB part). Other commands
// are heard again tRES1 (3 us) after the release.
TEST(SpiNorChip, PowerDownHearsOnlyItsReleaseAndEachWayTakesItsTime) {
  const SimTime us = kNsPerUs;
  SpiNorChip chip;
  SpiDriver d(chip);
  d.Command({0xB9});
  EXPECT_TRUE(chip.PoweredDown());
  EXPECT_EQ(Jedec(d), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF})) << "MISO floats";
  d.Program(0, {0x00});
  d.Command({0x66});
  d.Command({0x99});
  EXPECT_EQ(chip.Peek(0), 0xFF);
  EXPECT_EQ(chip.IgnoredWhilePoweredDownCount(), 5u);
  d.now += 2 * us;
  d.Command({0xAB});  // within tDP: the chip is not down yet and does not hear it
  EXPECT_TRUE(chip.PoweredDown());
  d.now += 1 * us;
  d.Select();
  d.Out(0xAB);
  for (int i = 0; i < 3; ++i) d.Out(0x00);
  EXPECT_EQ(d.In(), 0x17);
  EXPECT_EQ(d.In(), 0x17) << "repeated while the clock runs";
  d.Deselect();
  EXPECT_FALSE(chip.PoweredDown());
  d.now += 2 * us;
  EXPECT_EQ(Jedec(d), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF})) << "within tRES1";
  d.now += 1 * us;
  EXPECT_EQ(Jedec(d), (std::vector<uint8_t>{0xEF, 0x40, 0x18}));
  EXPECT_EQ(chip.IgnoredWhilePoweredDownCount(), 7u);
  d.Command({0xB9});
  d.now += 3 * us;
  d.Command({0xAB});  // the release alone, without reading the ID
  EXPECT_FALSE(chip.PoweredDown());
  d.now += 3 * us;
  d.Command({0xAB});  // an ID read while up starts no tRES1
  EXPECT_EQ(Jedec(d), (std::vector<uint8_t>{0xEF, 0x40, 0x18}));
  EXPECT_EQ(chip.UnmodelledCommandCount(), 0u);
}

// Erase/program suspend (75h) and resume (7Ah), at typical timings: a 4 KiB erase runs
// 45 ms, a page program 0.4 ms. Times are microseconds from the start.
TEST(SpiNorChip, SuspendAndResumeFollowTheDatasheetsRules) {
  struct Step {
    SimTime atUs;
    std::vector<uint8_t> bytes;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    SimTime checkUs;
    bool busy, sus;
    uint32_t refused;  // commands refused for the suspend
    std::optional<std::pair<uint32_t, uint8_t>> cell;
  };
  const std::vector<uint8_t> we{0x06}, suspend{0x75}, resume{0x7A};
  const std::vector<uint8_t> erase0{0x20, 0, 0, 0}, erase1{0x20, 0, 0x10, 0};
  const std::vector<uint8_t> program0{0x02, 0, 0x01, 0, 0x00}, program1{0x02, 0, 0x10, 0, 0x00};
  const std::vector<Case> cases = {
      {"an erase stops within tSUS of the suspend",
       {{0, we}, {0, erase0}, {1000, suspend}}, 1019, true, true, 0, {}},
      {"after tSUS it is stopped and SUS stays set",
       {{0, we}, {0, erase0}, {1000, suspend}}, 1020, false, true, 0, {}},
      {"a resumed erase runs what it had left (45 ms less 1.02 ms)",
       {{0, we}, {0, erase0}, {1000, suspend}, {9000, resume}}, 9000 + 43'979, true, false, 0, {}},
      {"and then ends", {{0, we}, {0, erase0}, {1000, suspend}, {9000, resume}}, 9000 + 43'980,
       false, false, 0, {}},
      {"a page elsewhere is programmed under an erase suspend",
       {{0, we}, {0, erase0}, {1000, suspend}, {1020, we}, {1020, program1}}, 2000, false, true,
       0, std::pair<uint32_t, uint8_t>{0x1000, 0x00}},  // 55h AND 00h
      {"a page in the suspended sector is not",
       {{0, we}, {0, erase0}, {1000, suspend}, {1020, we}, {1020, program0}}, 2000, false, true,
       1, std::pair<uint32_t, uint8_t>{0x0100, 0xFF}},
      {"no erase under an erase suspend",
       {{0, we}, {0, erase0}, {1000, suspend}, {1020, we}, {1020, erase1}}, 2000, false, true,
       1, std::pair<uint32_t, uint8_t>{0x1000, 0x55}},
      {"no status write under a suspend",
       {{0, we}, {0, erase0}, {1000, suspend}, {1020, we}, {1020, {0x01, 0x1C}}}, 2000, false,
       true, 1, {}},
      {"no page program under a program suspend",
       {{0, we}, {0, program0}, {100, suspend}, {120, we}, {120, program1}}, 200, false, true, 1,
       std::pair<uint32_t, uint8_t>{0x1000, 0x55}},
      {"a program resumed runs its rest (400 us less 120 us)",
       {{0, we}, {0, program0}, {100, suspend}, {500, resume}}, 500 + 279, true, false, 0, {}},
      {"a chip erase is not suspended",
       {{0, we}, {0, {0xC7}}, {1000, suspend}}, 2000, true, false, 0, {}},
      {"nothing running: the suspend is ignored", {{0, suspend}}, 100, false, false, 0, {}},
      {"an operation ending within tSUS is not suspended",
       {{0, we}, {0, program0}, {390, suspend}}, 400, false, false, 0, {}},
      {"no resume while a program under the suspend runs",
       {{0, we}, {0, erase0}, {1000, suspend}, {1020, we}, {1020, program1}, {1100, resume}},
       1500, false, true, 0, {}},
      {"no second suspend within tSUS of a resume",
       {{0, we}, {0, erase0}, {1000, suspend}, {2000, resume}, {2010, suspend}}, 3000, true,
       false, 0, {}},
      {"a second suspend after tSUS is heard",
       {{0, we}, {0, erase0}, {1000, suspend}, {2000, resume}, {2020, suspend}}, 3000, false,
       true, 0, {}},
  };
  for (const Case& c : cases) {
    SpiNorChip chip(Typical());
    SpiDriver d(chip);
    chip.Poke(0x1000, 0x55);  // the next sector, written before
    for (const Step& step : c.steps) {
      d.now = step.atUs * kNsPerUs;
      d.Select();
      for (uint8_t b : step.bytes) d.Out(b);
      d.Deselect();
    }
    d.now = c.checkUs * kNsPerUs;
    EXPECT_EQ((d.Status() & SpiNorChip::kBusy) != 0, c.busy) << c.name;
    d.Select();
    d.Out(0x35);
    EXPECT_EQ((d.In() & SpiNorChip::kSus) != 0, c.sus) << c.name;
    d.Deselect();
    EXPECT_EQ(chip.IgnoredWhileSuspendedCount(), c.refused) << c.name;
    if (c.cell) {
      EXPECT_EQ(chip.Peek(c.cell->first), c.cell->second) << c.name;
    }
  }
}

// A power cut or the reset pair ends a suspend: SUS clears, nothing is left to resume, and
// the suspended erase stays as far as it got, before and after a resume.
TEST(SpiNorChip, PowerLossOrResetEndsASuspendWithTheErasePartDone) {
  const SimTime us = kNsPerUs;
  for (bool resumedFirst : {false, true}) {
    for (bool byReset : {false, true}) {
      SpiNorChip chip(Typical());
      SpiDriver d(chip);
      for (uint32_t a : {0x000u, 0x400u, 0xC00u}) chip.Poke(a, 0x00);
      d.EraseSector(0);                           // 45 ms from 0
      d.now = 11'250 * us - 20 * us;              // stopped at a quarter
      d.Command({0x75});
      if (resumedFirst) {
        d.now = 20'000 * us;
        d.Command({0x7A});
        d.now = 20'000 * us + 11'250 * us;        // half of it done
      } else {
        d.now = 30'000 * us;
      }
      if (byReset) {
        d.Command({0x66});
        d.Command({0x99});
        d.now += 30 * us;
      } else {
        chip.PowerLost(d.now);
      }
      const std::string how = std::string(byReset ? "reset" : "power cut") +
                              (resumedFirst ? " after a resume" : " while suspended");
      EXPECT_EQ(chip.Peek(0x000), 0xFF) << how;
      EXPECT_EQ(chip.Peek(0x400), resumedFirst ? 0xFF : 0x00) << how;
      EXPECT_EQ(chip.Peek(0xC00), 0x00) << how << ": not reached";
      EXPECT_EQ(chip.StatusRegister2() & SpiNorChip::kSus, 0) << how;
      d.Command({0x7A});
      EXPECT_EQ(d.Status() & SpiNorChip::kBusy, 0) << how << ": nothing to resume";
      EXPECT_EQ(chip.Peek(0xC00), 0x00) << how;
    }
  }
}

TEST(SpiNorChip, UnmodelledCommandsAreCountedAndIgnored) {
  SpiNorChip chip;
  SpiDriver d(chip);
  chip.Poke(0x10, 0x42);
  d.Command({0x06});
  d.Command({0x4B, 0, 0, 0, 0});  // read unique ID
  d.Command({0xEB, 0, 0, 0x10});  // quad fast read
  EXPECT_EQ(chip.UnmodelledCommandCount(), 2u);
  EXPECT_EQ(chip.LastUnmodelledCommand(), 0xEB);
  EXPECT_EQ(d.Status() & SpiNorChip::kWel, SpiNorChip::kWel) << "nothing else changed";
  d.Select();
  d.Out(0x0B);  // fast read: three address bytes and a dummy byte, then data
  d.OutAddress(0x10);
  d.Out(0x00);
  EXPECT_EQ(d.In(), 0x42);
  d.Deselect();
  EXPECT_EQ(chip.UnmodelledCommandCount(), 2u) << "0Bh is modelled";
}

// 3Bh: address, a dummy byte, then two bits a clock, the higher on MISO and the lower on
// MOSI (IO0), each pair presented on a falling edge; IO0 is let go when CS rises.
TEST(SpiNorChip, DualOutputReadDrivesTwoBitsAClockOnMisoAndMosi) {
  SpiNorChip chip;
  SpiDriver d(chip);
  chip.Poke(0x20, 0xB4);  // 10 11 01 00
  chip.Poke(0x21, 0x1E);  // 00 01 11 10
  d.Select();
  d.Out(0x3B);
  d.OutAddress(0x20);
  d.Out(0x00);
  EXPECT_FALSE(chip.DrivesIo0()) << "not before the first data clock";
  std::vector<uint8_t> pairs;
  for (int clock = 0; clock < 8; ++clock) {
    d.SetSck(false);
    pairs.push_back(static_cast<uint8_t>((chip.Miso() ? 2 : 0) | (chip.Io0() ? 1 : 0)));
    EXPECT_TRUE(chip.DrivesIo0() && chip.DrivesMiso());
    d.SetSck(true);
  }
  d.Deselect();
  EXPECT_EQ(pairs, (std::vector<uint8_t>{2, 3, 1, 0, 0, 1, 3, 2}));
  EXPECT_FALSE(chip.DrivesIo0());
  EXPECT_FALSE(chip.DrivesMiso());
  EXPECT_EQ(chip.UnmodelledCommandCount(), 0u);
}

// A power loss stops a program or erase where it is and clears every volatile state.
TEST(SpiNorChip, PowerLossLeavesARunningOperationPartDone) {
  SpiNorChip chip(Typical());
  SpiDriver d(chip);
  d.Program(0x100, std::vector<uint8_t>(256, 0x00));  // 0.4 ms
  d.now += 100 * kNsPerUs;                            // a quarter of it
  chip.PowerLost(d.now);
  EXPECT_EQ(chip.Peek(0x100), 0x00);
  EXPECT_EQ(chip.Peek(0x13F), 0x00);
  EXPECT_EQ(chip.Peek(0x140), 0xFF) << "not reached";
  EXPECT_EQ(chip.Peek(0x1FF), 0xFF);
  EXPECT_EQ(d.Status(), 0x00) << "neither busy nor write-enabled";

  d.Program(0x000, {0x00});
  d.now += kNsPerMs;
  d.EraseSector(0);  // 45 ms; a sixteenth of it reaches 0x100
  d.now += 45 * kNsPerMs / 16;
  chip.PowerLost(d.now);
  EXPECT_EQ(chip.Peek(0x000), 0xFF) << "reached";
  EXPECT_EQ(chip.Peek(0x100), 0x00) << "not reached: the sector is half-erased";
  d.Command({0xB9});
  chip.PowerLost(d.now);
  EXPECT_FALSE(chip.PoweredDown()) << "power-down does not survive a power cycle";
}

}  // namespace
}  // namespace q9::sim
