// The emulated CPU and peripherals, exercised by small programs of our own.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "sim/emu/emulated_mcu.h"
#include "tests/emu/wire_host.h"

namespace q9::sim {
namespace {

using test::Line;
using test::WireHost;

#ifdef Q9_EMU_PROGRAM_DIR
constexpr const char* kProgramDir = Q9_EMU_PROGRAM_DIR;
#else
constexpr const char* kProgramDir = nullptr;
#endif

// An MCU with one of the test programs in its flash, started from its vector table.
struct Rig {
  explicit Rig(const std::string& program, const BoardConfig& board = BoardConfig{}) {
    if (!kProgramDir) return;
    std::ifstream in(std::string(kProgramDir) + "/" + program + ".bin", std::ios::binary);
    std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (image.empty()) return;
    std::copy(image.begin(), image.end(), flash.begin());
    mcu = std::make_unique<EmulatedMcu>(flash, board);
    mcu->Start(0, EmulatedMcu::kFlashBase);
    host = std::make_unique<WireHost>(*mcu);
  }
  std::vector<uint8_t> flash = std::vector<uint8_t>(64 * 1024, 0xFF);
  std::unique_ptr<EmulatedMcu> mcu;
  std::unique_ptr<WireHost> host;
};

#define REQUIRE_PROGRAM(rig) \
  if (!(rig).mcu) GTEST_SKIP() << "test programs were not built (no arm-none-eabi-gcc)"

TEST(EmulatedMcu, ReceiveInterruptAnswersEveryByteOfABackToBackStream) {
  Rig rig("echo");
  REQUIRE_PROGRAM(rig);
  rig.host->Idle(5 * kNsPerMs);  // start-up
  const std::vector<uint8_t> burst = {0x00, 0x41, 0x7F, 0xE5, 0xFE};
  rig.host->Send(burst);
  EXPECT_EQ(rig.host->Receive(5, 10 * kNsPerMs), (std::vector<uint8_t>{0x01, 0x42, 0x80, 0xE6, 0xFF}));
  EXPECT_EQ(rig.mcu->Usart1().OverrunCount(), 0u);
  ASSERT_FALSE(rig.mcu->Fault()) << rig.mcu->Fault()->message;
  // The first answer leaves the line one character after its question arrived, plus the
  // handler's few microseconds.
  const SimTime asked = 5 * kNsPerMs + CharTime(Line(460800));
  EXPECT_GT(rig.host->received[0].time, asked + CharTime(Line(460800)));
  EXPECT_LT(rig.host->received[0].time, asked + CharTime(Line(460800)) + 10 * kNsPerUs);
  EXPECT_EQ(rig.host->received[0].sender.baud, 72'000'000u / 156);
}

TEST(EmulatedMcu, RunUntilReturnsRightAfterEachSentByte) {
  Rig rig("echo");
  REQUIRE_PROGRAM(rig);
  rig.host->Idle(5 * kNsPerMs);
  rig.host->Send({0x10, 0x20});
  std::vector<WireByte> out;
  const SimTime reached = rig.mcu->RunUntil(rig.host->Now() + 100 * kNsPerMs, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_GE(reached, out[0].time);
  EXPECT_LT(reached, out[0].time + kNsPerUs);
}

TEST(EmulatedMcu, BaudRateAndFramingMismatchGarbleBytes) {
  struct Case {
    bool crystal;
    LineSettings host;
    bool garbled;
  };
  const Case cases[] = {
      {true, Line(460800), false},
      {true, Line(470000), false},  // 1.8 % off the USART's 461538
      {true, Line(446000), true},   // 3.4 % off
      {true, Line(480000), true},
      {true, Line(460800, Parity::Even), true},
      {true, Line(256000, Parity::Even), true},  // the bootloader's line
      {false, Line(460800), false},  // 8 MHz: divider 17, 2.1 % fast
  };
  for (const Case& c : cases) {
    BoardConfig board;
    board.crystal = c.crystal;
    Rig rig("echo", board);
    REQUIRE_PROGRAM(rig);
    rig.host->Idle(200 * kNsPerMs);  // without a crystal the HSE wait alone takes about 80 ms
    rig.host->SetLine(c.host);
    rig.host->Send({0x35});
    const auto reply = rig.host->Receive(1, 10 * kNsPerMs);
    ASSERT_EQ(reply.size(), 1u) << c.host.baud;
    EXPECT_EQ(reply[0] != 0x36, c.garbled) << c.host.baud << " parity " << int(c.host.parity);
    EXPECT_EQ(rig.mcu->Usart1().GarbledCount(), c.garbled ? 1u : 0u);
  }
}

TEST(EmulatedMcu, ByteNotReadBeforeTheNextOneIsLostToOverrun) {
  Rig rig("echo");
  REQUIRE_PROGRAM(rig);
  rig.host->Idle(5 * kNsPerMs);
  rig.host->Send({0xF4});  // the program masks interrupts for 1 ms
  rig.host->Idle(100 * kNsPerUs);
  rig.host->Send({0x01, 0x02, 0x03});
  EXPECT_EQ(rig.host->Receive(3, 5 * kNsPerMs), (std::vector<uint8_t>{0x02}));
  EXPECT_EQ(rig.mcu->Usart1().OverrunCount(), 2u);
  rig.host->Send({0x07});
  EXPECT_EQ(rig.host->Receive(1, 1 * kNsPerMs), (std::vector<uint8_t>{0x08})) << "the receiver recovers";
}

TEST(EmulatedMcu, DelayLoopRunsAtTheProgrammedCoreClock) {
  struct Case {
    bool crystal;
    double factor;  // DelayMs(n) lasts n ms times this
  };
  // DelayMs counts 12000 turns a millisecond, six cycles a turn at 72 MHz. From flash a
  // turn is three cycles and the taken branch's refill, 2 + LATENCY: 7 at 72 MHz (LATENCY
  // 2), 5 on the internal 8 MHz (LATENCY 0), nine times slower.
  for (const Case& c : {Case{true, 7.0 / 6}, Case{false, 9 * 5.0 / 6}}) {
    BoardConfig board;
    board.crystal = c.crystal;
    Rig rig("delay", board);
    REQUIRE_PROGRAM(rig);
    const auto marks = rig.host->Receive(4, 2000 * kNsPerMs);
    ASSERT_EQ(marks, (std::vector<uint8_t>{'A', 'B', 'C', 'D'}));
    const auto& r = rig.host->received;
    const SimTime expected[3] = {1 * kNsPerMs, 10 * kNsPerMs, 100 * kNsPerMs};
    for (int i = 0; i < 3; ++i) {
      const double measured = static_cast<double>(r[i + 1].time - r[i].time);
      const double want = static_cast<double>(expected[i]) * c.factor;
      EXPECT_NEAR(measured, want, want * 0.01 + 5000.0) << "delay " << i << " crystal " << c.crystal;
    }
    EXPECT_EQ(rig.mcu->Clocks().Hclk(), c.crystal ? 72'000'000u : 8'000'000u);
  }
}

// A program writes its own flash through the flash interface: the erase takes its page,
// each half-word is programmed once the core waits on BSY, and a word store stops the core.
TEST(EmulatedMcu, ProgramWritesItsFlashThroughTheFlashInterface) {
  Rig rig("flashprog");
  REQUIRE_PROGRAM(rig);
  std::fill(rig.flash.begin() + 0xC000, rig.flash.begin() + 0xC800, uint8_t{0});
  const auto got = rig.host->Receive(10, 200 * kNsPerMs);
  EXPECT_EQ(got, (std::vector<uint8_t>{0x00, 0x11, 0x01, 0x22, 0x02, 0x33, 0x03, 0x44, 0x20}));
  EXPECT_EQ(rig.flash[0xC000 + 7], 0x44);
  EXPECT_TRUE(std::all_of(rig.flash.begin() + 0xC008, rig.flash.begin() + 0xC800, [](uint8_t b) { return b == 0xFF; }));
  ASSERT_TRUE(rig.mcu->Fault());
  EXPECT_NE(rig.mcu->Fault()->message.find("half-words"), std::string::npos) << rig.mcu->Fault()->message;
}

TEST(EmulatedMcu, BitBangedJedecReadsSeeTheFittedChips) {
  ChipFitting foreign = ChipFitting::Good();
  foreign.foreignMaker = true;
  BoardConfig foreignAt1 = BoardConfig::With(BoardLayout::NineChip, {5});
  foreignAt1.positions[0] = foreign;
  struct Case {
    const char* name;
    BoardConfig board;
    std::vector<uint8_t> ids;  // position 1, then position 5
  };
  const std::vector<Case> cases = {
      {"chips at 1 and 5", BoardConfig::With(BoardLayout::NineChip, {1, 5}),
       {0xEF, 0x40, 0x18, 0xEF, 0x40, 0x18}},
      {"empty board", BoardConfig::With(BoardLayout::NineChip, {}), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"another maker at 1", foreignAt1, {0xC2, 0x20, 0x18, 0xEF, 0x40, 0x18}},
      {"four-chip board, not claimed", BoardConfig::With(BoardLayout::FourChip, {1, 2, 3, 4}),
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    Rig rig("bitbang", c.board);
    REQUIRE_PROGRAM(rig);
    EXPECT_EQ(rig.host->Receive(6, 100 * kNsPerMs), c.ids) << c.name;
    EXPECT_FALSE(rig.mcu->GetBoard().Claimed()) << c.name << ": claim lines released at the end";
    EXPECT_FALSE(rig.mcu->Fault()) << c.name;
  }
}

TEST(EmulatedMcu, FaultsStopTheEmulationWithThePc) {
  struct Case {
    uint8_t trigger;
    std::string message;
  };
  const Case cases[] = {
      {0xF0, "invalid read from 0x40000000"},
      {0xF1, "endless loop in the handler of exception 16"},
      {0xF2, "invalid write to 0x08000100"},
      {0xF3, "undefined instruction"},
  };
  for (const Case& c : cases) {
    Rig rig("echo");
    REQUIRE_PROGRAM(rig);
    rig.host->Idle(5 * kNsPerMs);
    rig.host->Send({c.trigger});
    rig.host->Idle(10 * kNsPerMs);
    EXPECT_FALSE(rig.mcu->Running());
    ASSERT_TRUE(rig.mcu->Fault()) << std::hex << int(c.trigger);
    EXPECT_NE(rig.mcu->Fault()->message.find(c.message), std::string::npos) << rig.mcu->Fault()->message;
    EXPECT_GE(rig.mcu->Fault()->pc, EmulatedMcu::kFlashBase);
    EXPECT_LT(rig.mcu->Fault()->pc, EmulatedMcu::kFlashBase + 0x1000);
    std::vector<WireByte> out;
    EXPECT_EQ(rig.mcu->RunUntil(rig.host->Now() + 5, out), rig.host->Now() + 5) << "a stopped MCU only lets time pass";
  }
}

TEST(EmulatedMcu, StartRefusesAResetVectorWithoutTheThumbBit) {
  std::vector<uint8_t> flash(4096, 0xFF);
  const uint8_t vectors[8] = {0x00, 0x10, 0x00, 0x20, 0x00, 0x01, 0x00, 0x08};  // 0x08000100, even
  std::copy(std::begin(vectors), std::end(vectors), flash.begin());
  EmulatedMcu mcu(flash, BoardConfig{});
  mcu.Start(0, EmulatedMcu::kFlashBase);
  EXPECT_FALSE(mcu.Running());
  ASSERT_TRUE(mcu.Fault());
  EXPECT_NE(mcu.Fault()->message.find("Thumb"), std::string::npos);
}

TEST(EmulatedMcu, FlashMustBeWholeKiBPages) {
  std::vector<uint8_t> flash(1000);
  EXPECT_THROW(EmulatedMcu(flash, BoardConfig{}), std::invalid_argument);
}

}  // namespace
}  // namespace q9::sim
