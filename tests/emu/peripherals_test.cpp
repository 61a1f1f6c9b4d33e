// The peripheral models on their own, at register level.
#include <gtest/gtest.h>

#include "sim/emu/gpio.h"
#include "sim/emu/rcc.h"
#include "sim/emu/usart.h"

namespace q9::sim {
namespace {

TEST(GpioPorts, PinModesDecideWhatThePinShowsAndWhatIdrReads) {
  struct Case {
    uint32_t cfg;  // CNF:MODE nibble of pin 0
    uint32_t odr;
    ExternalDrive drive;
    PinMode mode;
    bool outside;  // the level the board sees
    bool idr;
  };
  const Case cases[] = {
      {0x3, 1, {1, 0}, PinMode::Output, true, true},         // an output reads its own level
      {0x3, 0, {1, 1}, PinMode::Output, false, false},
      {0x8, 1, {0, 0}, PinMode::InputPull, true, true},      // pull-up
      {0x8, 0, {0, 0}, PinMode::InputPull, false, false},    // pull-down
      {0x8, 1, {1, 0}, PinMode::InputPull, true, false},     // a driver beats the pull
      {0x4, 0, {0, 0}, PinMode::InputFloating, true, true},  // the board's pull-up
      {0xB, 0, {0, 0}, PinMode::AltOutput, true, true},      // an idle serial line
      {0x0, 1, {0, 0}, PinMode::Analog, false, false},
  };
  for (const Case& c : cases) {
    GpioPorts gpio;
    gpio.Write(Port::B, GpioPorts::kCrl, c.cfg, 0xF);
    gpio.Write(Port::B, GpioPorts::kOdr, c.odr, 0xFFFF);
    const Pin pin{Port::B, 0};
    EXPECT_EQ(gpio.Mode(pin), c.mode) << std::hex << c.cfg;
    EXPECT_EQ(gpio.OutsideLevel(pin), c.outside) << std::hex << c.cfg << " odr " << c.odr;
    EXPECT_EQ(gpio.Read(Port::B, GpioPorts::kIdr, c.drive) & 1, c.idr ? 1u : 0u) << std::hex << c.cfg;
  }
}

TEST(GpioPorts, BitSetResetAndNarrowWrites) {
  GpioPorts gpio;
  gpio.Write(Port::E, GpioPorts::kOdr, 0x00F0, 0xFFFFFFFF);
  gpio.Write(Port::E, GpioPorts::kBsrr, 0x0001'0001, 0xFFFFFFFF);  // set and reset: set wins
  EXPECT_EQ(gpio.Odr(Port::E), 0x00F1u);
  gpio.Write(Port::E, GpioPorts::kBsrr, 0x0010'0000, 0xFFFF0000);  // a half-word store: reset only
  EXPECT_EQ(gpio.Odr(Port::E), 0x00E1u);
  gpio.Write(Port::E, GpioPorts::kBrr, 0x0021, 0xFFFF);
  EXPECT_EQ(gpio.Odr(Port::E), 0x00C0u);
  gpio.Write(Port::E, GpioPorts::kCrh, 0x3 << 4, 0xF0);  // a byte store touches pin 9 only
  EXPECT_EQ(gpio.Read(Port::E, GpioPorts::kCrh, {}), 0x44444434u);
}

TEST(Rcc, ClockTreeFollowsTheProgrammedRegisters) {
  struct Case {
    bool crystal;
    uint32_t cfgr;  // with SW = PLL
    uint32_t hclk, pclk2;
  };
  const Case cases[] = {
      {true, (1u << 16) | (7u << 18) | (4u << 8) | 2, 72'000'000, 72'000'000},   // HSE x9
      {true, (1u << 16) | (7u << 18) | (4u << 11) | 2, 72'000'000, 36'000'000},  // APB2 /2
      {true, (1u << 16) | (7u << 18) | (8u << 4) | 2, 36'000'000, 36'000'000},   // AHB /2
      {false, (1u << 16) | (7u << 18) | 2, 8'000'000, 8'000'000},  // no crystal: PLL never locks
      {false, (7u << 18) | 2, 36'000'000, 36'000'000},              // HSI/2 x9
  };
  for (const Case& c : cases) {
    Rcc rcc(c.crystal);
    rcc.WriteAcr(2, 7);
    rcc.Write(Rcc::kCfgr, c.cfgr & ~3u, 0xFFFFFFFF);
    rcc.Write(Rcc::kCr, (1u << 16) | (1u << 24) | 1, 0xFFFFFFFF);
    rcc.Write(Rcc::kCfgr, c.cfgr, 0xFFFFFFFF);
    EXPECT_EQ(rcc.Hclk(), c.hclk) << std::hex << c.cfgr;
    EXPECT_EQ(rcc.Pclk2(), c.pclk2) << std::hex << c.cfgr;
    EXPECT_EQ((rcc.Read(Rcc::kCr) >> 17) & 1, c.crystal ? 1u : 0u) << "HSE ready";
  }
}

TEST(Rcc, TooFewFlashWaitStatesForTheClockAreReported) {
  Rcc rcc(true);
  rcc.Write(Rcc::kCr, (1u << 16) | (1u << 24) | 1, 0xFFFFFFFF);
  rcc.Write(Rcc::kCfgr, (1u << 16) | (7u << 18) | 2, 0xFFFFFFFF);
  EXPECT_TRUE(rcc.FlashLatencyProblem());
  rcc.WriteAcr(0x12, 0xFF);
  EXPECT_FALSE(rcc.FlashLatencyProblem());
}

LineSettings Line8N1(uint32_t baud) {
  LineSettings s;
  s.baud = baud;
  return s;
}

struct UsartRig {
  static constexpr uint32_t kPclk2 = 72'000'000;
  UsartRig() {
    usart.Write(Usart::kBrr, 156, 0xFFFF, 0, kPclk2);
    usart.Write(Usart::kCr1, Usart::kUe | Usart::kTe | Usart::kRe | Usart::kRxneIe, 0xFFFF, 0, kPclk2);
  }
  void Arrive(uint8_t value) { usart.Deliver(WireByte{value, Line8N1(460800), 0}, kPclk2); }
  Usart usart;
};

TEST(Usart, OverrunKeepsTheUnreadByteUntilStatusThenDataAreRead) {
  UsartRig rig;
  rig.Arrive(0x11);
  rig.Arrive(0x22);
  EXPECT_TRUE(rig.usart.IrqLine());
  EXPECT_EQ(rig.usart.Read(Usart::kSr) & (Usart::kRxne | Usart::kOre), Usart::kRxne | Usart::kOre);
  EXPECT_EQ(rig.usart.Read(Usart::kDr), 0x11u) << "the later byte is the one lost";
  EXPECT_EQ(rig.usart.Read(Usart::kSr) & (Usart::kRxne | Usart::kOre), 0u);
  EXPECT_FALSE(rig.usart.IrqLine());
  EXPECT_EQ(rig.usart.OverrunCount(), 1u);
}

TEST(Usart, TransmitterQueuesOneByteBehindTheShiftRegister) {
  UsartRig rig;
  const SimTime charTime = 10 * 156 * 1'000'000'000ull / UsartRig::kPclk2;
  rig.usart.Write(Usart::kDr, 0xA1, 0xFF, 1000, UsartRig::kPclk2);
  EXPECT_TRUE(rig.usart.Read(Usart::kSr) & Usart::kTxe) << "the first byte moves on at once";
  rig.usart.Write(Usart::kDr, 0xA2, 0xFF, 1000, UsartRig::kPclk2);
  EXPECT_FALSE(rig.usart.Read(Usart::kSr) & Usart::kTxe);
  ASSERT_TRUE(rig.usart.TxDoneAt());
  EXPECT_EQ(*rig.usart.TxDoneAt(), 1000 + charTime);
  const WireByte first = rig.usart.FinishTx(UsartRig::kPclk2);
  EXPECT_EQ(first.value, 0xA1);
  EXPECT_EQ(first.sender.baud, 461538u);
  EXPECT_TRUE(rig.usart.Read(Usart::kSr) & Usart::kTxe);
  EXPECT_FALSE(rig.usart.Read(Usart::kSr) & Usart::kTc);
  const WireByte second = rig.usart.FinishTx(UsartRig::kPclk2);
  EXPECT_EQ(second.value, 0xA2);
  EXPECT_EQ(second.time, 1000 + 2 * charTime);
  EXPECT_TRUE(rig.usart.Read(Usart::kSr) & Usart::kTc);
}

TEST(Usart, DisabledReceiverHearsNothing) {
  Usart usart;
  usart.Deliver(WireByte{0x55, Line8N1(460800), 0}, 72'000'000);
  EXPECT_FALSE(usart.Read(Usart::kSr) & Usart::kRxne);
  EXPECT_EQ(usart.LostCount(), 1u);
}

}  // namespace
}  // namespace q9::sim
