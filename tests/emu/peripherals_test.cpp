// The peripheral models on their own, at register level.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sim/emu/crc_unit.h"
#include "sim/emu/gpio.h"
#include "sim/emu/mcu_bus.h"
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

// A four-chip board with one chip at position 1 (PC0 CS, PC1 MISO, PC2 MOSI, PC3 SCK),
// claimed, and driven through its port registers as the flash tool drives it.
struct BoardRig {
  static constexpr uint32_t kCs = 1, kMiso = 2, kMosi = 4, kSck = 8;
  BoardRig() {
    Write(Port::A, GpioPorts::kCrl, 0x3333, 0xFFFF);  // claim lines: outputs, low
    Write(Port::C, GpioPorts::kOdr, kCs | kMiso, 0xFFFF);
    Write(Port::C, GpioPorts::kCrl, 0x3383, 0xFFFF);
  }
  void Write(Port p, uint32_t offset, uint32_t value, uint32_t mask) {
    if (gpio.Write(p, offset, value, mask)) board.PortChanged(gpio, p, 0);
  }
  void Odr(uint32_t value) { Write(Port::C, GpioPorts::kOdr, value, 0xFFFF); }
  void Out(uint8_t b) {
    for (int i = 7; i >= 0; --i) {
      const uint32_t mosi = (b >> i) & 1 ? kMosi : 0;
      Odr(kMiso | mosi);
      Odr(kMiso | mosi | kSck);
    }
  }
  // MOSI as an input with its pull-up, or back to a push-pull output.
  void MosiAsInput(bool input) { Write(Port::C, GpioPorts::kCrl, (input ? 0x8u : 0x3u) << 8, 0xF00); }
  uint32_t Idr() { return gpio.Read(Port::C, GpioPorts::kIdr, board.DriveOn(Port::C)); }

  Board board{BoardConfig::With(BoardLayout::FourChip, {1})};
  GpioPorts gpio;
};

// The dual-output read reaches the MCU on both data pins once MOSI is an input; had the MCU
// kept driving MOSI, the board counts the clash.
TEST(Board, DualReadIsSeenOnMisoAndMosiAndAClashWithADrivenMosiIsCounted) {
  for (const bool mosiInput : {true, false}) {
    SCOPED_TRACE(mosiInput ? "MOSI released" : "MOSI still driven");
    BoardRig rig;
    ASSERT_TRUE(rig.board.Claimed());
    rig.board.Chip(1)->Poke(0, 0xC6);  // 11 00 01 10
    rig.Odr(BoardRig::kCs | BoardRig::kMiso);
    rig.Odr(BoardRig::kMiso);  // CS low
    for (const uint8_t b : std::vector<uint8_t>{0x3B, 0x00, 0x00, 0x00, 0x00}) rig.Out(b);
    if (mosiInput) rig.MosiAsInput(true);
    uint32_t pairs = 0;
    for (int clock = 0; clock < 4; ++clock) {
      rig.Odr(BoardRig::kMiso | BoardRig::kMosi);
      rig.Odr(BoardRig::kMiso | BoardRig::kMosi | BoardRig::kSck);
      const uint32_t idr = rig.Idr();
      pairs = (pairs << 2) | ((idr & BoardRig::kMiso) ? 2 : 0) | ((idr & BoardRig::kMosi) ? 1 : 0);
    }
    rig.Odr(BoardRig::kCs | BoardRig::kMiso | BoardRig::kMosi);
    if (mosiInput) {
      EXPECT_EQ(pairs, 0xC6u);
      EXPECT_EQ(rig.board.BusContentions(), 0u);
      rig.MosiAsInput(false);
      EXPECT_EQ(rig.board.BusContentions(), 0u) << "the chip let go when CS rose";
    } else {
      EXPECT_EQ(rig.board.BusContentions(), 1u);
    }
  }
}

// CRC-32/MPEG-2 byte by byte, most significant bit first: what the unit computes over words
// whose bytes go out high byte first.
uint32_t Mpeg2(const std::vector<uint8_t>& bytes) {
  uint32_t crc = 0xFFFFFFFF;
  for (uint8_t b : bytes) {
    crc ^= uint32_t{b} << 24;
    for (int i = 0; i < 8; ++i) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

TEST(CrcUnit, ComputesCrc32Mpeg2OverWholeWordsAndStartsAgainOnReset) {
  ASSERT_EQ(Mpeg2({'1', '2', '3', '4', '5', '6', '7', '8', '9'}), 0x0376E6E7u) << "the reference";
  CrcUnit crc;
  EXPECT_EQ(crc.Read(CrcUnit::kDr), 0xFFFFFFFFu);
  EXPECT_TRUE(crc.Write(CrcUnit::kDr, 0x31323334, 0xFFFFFFFF));
  EXPECT_TRUE(crc.Write(CrcUnit::kDr, 0x35363738, 0xFFFFFFFF));
  EXPECT_EQ(crc.Read(CrcUnit::kDr), Mpeg2({'1', '2', '3', '4', '5', '6', '7', '8'}));
  EXPECT_FALSE(crc.Write(CrcUnit::kDr, 0x39, 0xFF)) << "a byte store is not a word";
  EXPECT_TRUE(crc.Write(CrcUnit::kIdr, 0x5A, 0xFF));
  EXPECT_TRUE(crc.Write(CrcUnit::kCr, 1, 0xFFFFFFFF));
  EXPECT_EQ(crc.Read(CrcUnit::kDr), 0xFFFFFFFFu);
  EXPECT_EQ(crc.Read(CrcUnit::kIdr), 0x5Au) << "the scratch byte survives a reset of the value";
}

// The bus with USART1 at 2 Mbit/s and RAM at 0x20000000 for DMA1 to write into.
class DmaRig : public BusEvents {
 public:
  static constexpr uint32_t kPclk2 = 72'000'000;
  static constexpr uint32_t kRcc = 0x1000, kDma = 0x0000, kCrc = 0x3000;
  static constexpr uint32_t kUsart = 0x3800;  // APB2 offset
  static constexpr uint32_t kCh5 = 0x08 + 4 * 20;

  DmaRig() {
    bus.AhbWrite(kRcc + Rcc::kAhbEnr, 4, 0x14 | Rcc::kDma1En | Rcc::kCrcEn);
    bus.AhbWrite(kRcc + Rcc::kApb2Enr, 4, Rcc::kUsart1En);
    bus.Apb2Write(kUsart + Usart::kBrr, 4, 36);
    bus.Apb2Write(kUsart + Usart::kCr1, 4, Usart::kUe | Usart::kRe);
    bus.Apb2Write(kUsart + Usart::kCr3, 4, 1u << 6);  // DMAR
  }
  void Channel5(uint32_t memory, uint32_t count, uint32_t ccr, uint32_t peripheral = 0x40013804) {
    bus.AhbWrite(kDma + kCh5 + 8, 4, peripheral);
    bus.AhbWrite(kDma + kCh5 + 12, 4, memory);
    bus.AhbWrite(kDma + kCh5 + 4, 4, count);
    bus.AhbWrite(kDma + kCh5, 4, ccr | Dma::kEn);
  }
  void Arrive(uint8_t value) { bus.DeliverRx(WireByte{value, Line8N1(2'000'000), 0}, kPclk2); }
  uint32_t Dma(uint32_t offset) { return static_cast<uint32_t>(bus.AhbRead(kDma + offset, 4)); }
  uint32_t UsartSr() { return static_cast<uint32_t>(bus.Apb2Read(kUsart + Usart::kSr, 4)); }

  // BusEvents
  SimTime BusNow() const override { return 0; }
  uint32_t Pclk2() const override { return kPclk2; }
  void Attention() override {}
  void BusFault(std::string message) override { faults.push_back(std::move(message)); }
  void ClocksChanged() override {}
  uint64_t BusCycles() const override { return cycles; }
  bool DmaWrite(uint32_t address, uint32_t value, unsigned size) override {
    if (address < 0x20000000 || address - 0x20000000 + size > ram.size()) return false;
    std::memcpy(ram.data() + (address - 0x20000000), &value, size);
    return true;
  }

  Board board{BoardConfig{}};
  std::vector<uint8_t> flash = std::vector<uint8_t>(4096, 0xFF);
  FlashInterface flashInterface{flash, {}};
  McuBus bus{board, *this, true, flashInterface};
  std::vector<uint8_t> ram = std::vector<uint8_t>(64, 0);
  std::vector<std::string> faults;
  uint64_t cycles = 0;
};

// CYCCNT counts the core's cycles only while both enables are set, and keeps its value
// when counting stops.
TEST(Dwt, CycleCounterCountsWhileEnabled) {
  DmaRig rig;
  constexpr uint32_t kDemcr = 0xDFC, kCtrl = 0x000, kCyccnt = 0x004;
  rig.cycles = 1000;
  rig.bus.DwtWrite(kCtrl, 4, 1);
  rig.cycles = 1500;
  EXPECT_EQ(rig.bus.DwtRead(kCyccnt, 4), 0u) << "not without TRCENA";
  rig.bus.ScsWrite(kDemcr, 4, 1u << 24);
  rig.cycles = 1700;
  EXPECT_EQ(rig.bus.DwtRead(kCyccnt, 4), 200u);
  rig.bus.DwtWrite(kCyccnt, 4, 0xFFFFFFF0u);
  rig.cycles = 1720;
  EXPECT_EQ(rig.bus.DwtRead(kCyccnt, 4), 4u) << "it wraps";
  rig.bus.DwtWrite(kCtrl, 4, 0);
  rig.cycles = 5000;
  EXPECT_EQ(rig.bus.DwtRead(kCyccnt, 4), 4u);
}

TEST(Dma, Channel5TakesEveryUsart1ByteIntoItsCircularBuffer) {
  DmaRig rig;
  rig.Channel5(0x20000010, 4, Dma::kMinc | Dma::kCirc);
  for (const uint8_t b : std::vector<uint8_t>{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5}) rig.Arrive(b);
  EXPECT_EQ(std::vector<uint8_t>(rig.ram.begin() + 0x10, rig.ram.begin() + 0x14),
            (std::vector<uint8_t>{0xA4, 0xA5, 0xA2, 0xA3})) << "the fifth byte wrapped to the start";
  EXPECT_EQ(rig.Dma(0x08 + 4 * 20 + 4), 2u) << "CNDTR counts down and reloads";
  EXPECT_FALSE(rig.UsartSr() & Usart::kRxne) << "each byte was taken from the data register";
  EXPECT_EQ(rig.Dma(Dma::kIsr) & Dma::Flags(5, 0xF), Dma::Flags(5, Dma::kGif | Dma::kTcif | Dma::kHtif));
  EXPECT_EQ(rig.bus.Usart1().OverrunCount(), 0u);
  EXPECT_TRUE(rig.faults.empty());
}

TEST(Dma, ByteStaysForTheCpuUnlessTheChannelCanTakeIt) {
  struct Case {
    const char* name;
    uint32_t memory;
    uint32_t ccr;
    bool dmaClock;
    bool stored;
    bool leftInUsart;  // RXNE still set: the receive interrupt would take it
  };
  const Case cases[] = {
      {"normal mode, count left", 0x20000000, Dma::kMinc, true, true, false},
      {"DMA clock off", 0x20000000, Dma::kMinc, false, false, true},
      {"no memory there: transfer error", 0x30000000, Dma::kMinc, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DmaRig rig;
    rig.Channel5(c.memory, 2, c.ccr);
    if (!c.dmaClock) rig.bus.AhbWrite(DmaRig::kRcc + Rcc::kAhbEnr, 4, 0x14);
    rig.Arrive(0x5A);
    EXPECT_EQ(rig.ram[0] == 0x5A, c.stored);
    EXPECT_EQ((rig.UsartSr() & Usart::kRxne) != 0, c.leftInUsart);
  }
  DmaRig rig;
  rig.Channel5(0x30000000, 2, Dma::kMinc);
  rig.Arrive(0x5A);
  EXPECT_EQ(rig.Dma(Dma::kIsr) & Dma::Flags(5, Dma::kTeif), Dma::Flags(5, Dma::kTeif));
  EXPECT_EQ(rig.Dma(0x08 + 4 * 20) & Dma::kEn, 0u) << "an error turns the channel off";
}

TEST(Dma, CrcUnitOnTheBusTakesWordsOnlyAndAnswersOnlyWithItsClock) {
  DmaRig rig;
  rig.bus.AhbWrite(DmaRig::kCrc, 4, 0x31323334);
  EXPECT_EQ(rig.bus.AhbRead(DmaRig::kCrc, 4), Mpeg2({'1', '2', '3', '4'}));
  rig.bus.AhbWrite(DmaRig::kCrc, 1, 0x31);
  EXPECT_EQ(rig.faults.size(), 1u);
  rig.bus.AhbWrite(DmaRig::kRcc + Rcc::kAhbEnr, 4, 0x14);
  EXPECT_EQ(rig.bus.AhbRead(DmaRig::kCrc, 4), 0u);
}

}  // namespace
}  // namespace q9::sim
