// The MCU's flash controller: keys, erase and program with their timing and flags, locked
// pages, and what a reset part-way leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "sim/emu/flash_interface.h"

namespace q9::sim {
namespace {

using F = FlashInterface;
constexpr uint32_t kAll = 0xFFFFFFFF;
constexpr uint32_t kBase = 0x08000000;

struct Rig {
  explicit Rig(uint32_t writeProtected = 0) : flash(16 * 1024, 0xFF), fi(flash, {2048, writeProtected}) {
    fi.Reset(0);
  }
  void Unlock() {
    fi.Write(F::kKeyr, F::kKey1, kAll, now);
    fi.Write(F::kKeyr, F::kKey2, kAll, now);
  }
  void ErasePage(uint32_t address) {
    fi.Write(F::kCr, F::kPer, kAll, now);
    fi.Write(F::kAr, address, kAll, now);
    fi.Write(F::kCr, F::kPer | F::kStrt, kAll, now);
  }
  uint32_t Sr() { return fi.Read(F::kSr, now); }
  std::vector<uint8_t> flash;
  FlashInterface fi;
  SimTime now = 1000;
};

TEST(FlashInterface, OnlyTheTwoKeysInOrderUnlockAndAWrongOneHoldsUntilReset) {
  Rig rig;
  EXPECT_EQ(rig.fi.Read(F::kCr, 0), F::kLock);
  rig.fi.Write(F::kCr, F::kPg, kAll, 0);  // ignored while locked
  EXPECT_EQ(rig.fi.CpuStore(0, 2, 0x1234, 0), F::Store::BusError);

  rig.fi.Write(F::kKeyr, F::kKey2, kAll, 0);
  rig.Unlock();
  EXPECT_EQ(rig.fi.Read(F::kCr, 0), F::kLock) << "a wrong first key locks it until reset";
  rig.fi.Reset(0);
  rig.Unlock();
  EXPECT_EQ(rig.fi.Read(F::kCr, 0), 0u);
  rig.fi.Write(F::kCr, F::kLock, kAll, 0);
  EXPECT_EQ(rig.fi.Read(F::kCr, 0), F::kLock);
  rig.Unlock();
  EXPECT_EQ(rig.fi.Read(F::kCr, 0), 0u) << "locked by software, the keys open it again";
}

TEST(FlashInterface, HalfWordProgramKeepsBusyThenEndsWithEop) {
  Rig rig;
  rig.Unlock();
  rig.fi.Write(F::kCr, F::kPg, kAll, rig.now);
  EXPECT_EQ(rig.fi.CpuStore(0x100, 2, 0xA55A, rig.now), F::Store::Programmed);
  EXPECT_EQ(rig.flash[0x100], 0x5A);
  EXPECT_EQ(rig.flash[0x101], 0xA5);
  rig.now += F::kHalfWordNs - 1;
  EXPECT_EQ(rig.Sr(), F::kBsy);
  rig.now += 1;
  EXPECT_EQ(rig.Sr(), F::kEop);
  rig.fi.Write(F::kSr, F::kEop, kAll, rig.now);
  EXPECT_EQ(rig.Sr(), 0u);
}

// What a store does while PG is set: only half-words at even addresses are taken; only an
// erased half-word, or clearing one to zero, is programmed.
TEST(FlashInterface, StoresProgramOnlyErasedHalfWords) {
  struct Case {
    const char* name;
    uint16_t before;
    uint32_t offset;
    unsigned size;
    uint16_t value;
    F::Store result;
    uint32_t flags;
    uint16_t after;
  };
  const Case cases[] = {
      {"erased", 0xFFFF, 0x200, 2, 0x0102, F::Store::Programmed, 0, 0x0102},
      {"programmed again", 0x0102, 0x200, 2, 0x0100, F::Store::Refused, F::kPgErr, 0x0102},
      {"cleared to zero", 0x0102, 0x200, 2, 0x0000, F::Store::Programmed, 0, 0x0000},
      {"a word", 0xFFFF, 0x200, 4, 0x0102, F::Store::BusError, 0, 0xFFFF},
      {"a byte", 0xFFFF, 0x200, 1, 0x02, F::Store::BusError, 0, 0xFFFF},
      {"odd address", 0xFFFF, 0x201, 2, 0x0102, F::Store::BusError, 0, 0xFFFF},
      {"past the end", 0xFFFF, 16 * 1024, 2, 0x0102, F::Store::BusError, 0, 0xFFFF},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.Unlock();
    rig.fi.Write(F::kCr, F::kPg, kAll, rig.now);
    rig.flash[0x200] = static_cast<uint8_t>(c.before);
    rig.flash[0x201] = static_cast<uint8_t>(c.before >> 8);
    EXPECT_EQ(rig.fi.CpuStore(c.offset, c.size, c.value, rig.now), c.result) << c.name;
    rig.now += F::kHalfWordNs;
    EXPECT_EQ(rig.Sr() & (F::kPgErr | F::kWrprtErr), c.flags) << c.name;
    EXPECT_EQ(rig.flash[0x200] | rig.flash[0x201] << 8, c.after) << c.name;
  }
}

TEST(FlashInterface, PageEraseClearsThePageHoldingTheAddressOnly) {
  Rig rig;
  std::fill(rig.flash.begin(), rig.flash.end(), uint8_t{0});
  rig.Unlock();
  rig.ErasePage(kBase + 2048 + 100);
  EXPECT_EQ(rig.Sr(), F::kBsy);
  rig.now += F::kPageEraseNs;
  EXPECT_EQ(rig.Sr(), F::kEop);
  EXPECT_EQ(std::count(rig.flash.begin(), rig.flash.end(), 0xFF), 2048);
  EXPECT_TRUE(std::all_of(rig.flash.begin() + 2048, rig.flash.begin() + 4096, [](uint8_t b) { return b == 0xFF; }));
}

TEST(FlashInterface, LockedPagesRefuseProgramAndEraseWithWrprtErr) {
  Rig rig(1u << 1);  // 4-8 KiB
  std::fill(rig.flash.begin(), rig.flash.end(), uint8_t{0});
  rig.Unlock();
  EXPECT_EQ(rig.fi.Read(F::kWrpr, 0), ~2u);
  rig.ErasePage(kBase + 4096);
  EXPECT_EQ(rig.Sr(), F::kWrprtErr);
  rig.fi.Write(F::kSr, F::kWrprtErr, kAll, rig.now);
  rig.fi.Write(F::kCr, F::kMer | F::kStrt, kAll, rig.now);
  EXPECT_EQ(rig.Sr(), F::kWrprtErr) << "mass erase with a locked page";
  rig.fi.Write(F::kCr, F::kPg, kAll, rig.now);
  rig.flash[4096] = rig.flash[4097] = 0xFF;
  EXPECT_EQ(rig.fi.CpuStore(4096, 2, 0x1234, rig.now), F::Store::Refused);
  EXPECT_EQ(rig.flash[4096], 0xFF);
  EXPECT_EQ(std::count(rig.flash.begin(), rig.flash.end(), 0xFF), 2);
}

// A reset or power cut part-way through an erase leaves the bytes it had not reached as they
// were: half the time, half the page.
TEST(FlashInterface, AResetPartWayLeavesAHalfErasedPage) {
  Rig rig;
  std::fill(rig.flash.begin(), rig.flash.end(), uint8_t{0x11});
  rig.Unlock();
  rig.ErasePage(kBase);
  rig.fi.Reset(rig.now + F::kPageEraseNs / 2);
  EXPECT_EQ(std::count(rig.flash.begin(), rig.flash.begin() + 2048, 0xFF), 1024);
  EXPECT_EQ(rig.flash[1023], 0xFF);
  EXPECT_EQ(rig.flash[1024], 0x11);
  EXPECT_EQ(rig.fi.Read(F::kCr, 0), F::kLock);

  rig.Unlock();
  rig.fi.Write(F::kCr, F::kMer | F::kStrt, kAll, rig.now);
  rig.fi.Reset(rig.now + F::kMassEraseNs);  // ended before the reset: all of it stays erased
  EXPECT_EQ(std::count(rig.flash.begin(), rig.flash.end(), 0xFF), 16 * 1024);
}

}  // namespace
}  // namespace q9::sim
