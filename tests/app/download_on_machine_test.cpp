// Whole Downloads on the simulated machine: the real bootloader client, the real flash tool
// image on the emulated MCU and board, and the chips' and MCU flash's contents afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

#include "app/download_command.h"
#include "flashlink/download_q9_flash.h"
#include "flashlink/fast_mcu_write.h"
#include "flashlink/flash_tool_link.h"
#include "serial/bootloader_link.h"
#include "serial/program_mcu.h"
#include "flashtool/flash_tool_image.h"
#include "serial/load_into_ram.h"
#include "serial/machine_check.h"
#include "sim/simulated_q9.h"
#include "tests/support/program_image.h"
#include "tests/support/pseudo_random.h"
#include "tests/support/recording_ui.h"
#include "wire/flash_tool_ram.h"

namespace q9 {
namespace {

using sim::BoardConfig;
using sim::BoardLayout;
using test::RecordingUi;

// A UI that hears each gauge step, to note the moment there.
class ProbingUi : public RecordingUi {
 public:
  std::function<void(int)> onProgress;
  void SetProgress(int percent) override {
    RecordingUi::SetProgress(percent);
    if (onProgress) onProgress(percent);
  }
};

class MachineDownload {
 public:
  MachineDownload(const BoardConfig& board, sim::MachineOptions options = {})
      : machine({options, board}), mcu(&machine.Mcu()) {}

  void Load(size_t mcuLength, size_t q9Length) {
    mcuImage = test::AsProgram(test::PseudoRandomBytes(mcuLength, 1));
    q9Image = test::PseudoRandomBytes(q9Length, 2);
    std::copy(mcuImage.begin(), mcuImage.end(), store.mcuImage.begin());
    std::copy(q9Image.begin(), q9Image.end(), store.q9Image.begin());
    store.McuLength = static_cast<uint32_t>(mcuLength);
    store.Q9Length = static_cast<uint32_t>(q9Length);
    store.loadedKind = LoadedKind::Stb;
  }

  // The same with a Q9 image of these bytes.
  void Load(size_t mcuLength, std::vector<uint8_t> q9) {
    Load(mcuLength, 0);
    q9Image = std::move(q9);
    std::copy(q9Image.begin(), q9Image.end(), store.q9Image.begin());
    store.Q9Length = static_cast<uint32_t>(q9Image.size());
  }

  DownloadOutcome Run(std::span<const uint8_t> flashTool = FlashToolImage()) {
    PhaseContext ctx{ui, machine.Ports(), machine.VirtualClock(), link, "sim", checks, &findings};
    return RunDownload(store, ctx, flashTool);
  }

  bool ChipHoldsQ9Image(unsigned position) {
    sim::SpiNorChip* chip = mcu->GetBoard().Chip(position);
    if (chip == nullptr) return false;
    for (size_t i = 0; i < q9Image.size(); ++i)
      if (chip->Peek(static_cast<uint32_t>(i)) != q9Image[i]) return false;
    return true;
  }
  bool McuFlashHoldsMcuImage() const {
    const auto flash = machine.McuFlash();
    return std::equal(mcuImage.begin(), mcuImage.end(), flash.begin());
  }

  sim::SimulatedQ9 machine;
  sim::EmulatedMcu* mcu = nullptr;
  ProbingUi ui;
  LinkState link;
  DownloadChecks checks;
  DownloadFindings findings;
  ImageStore store;
  std::vector<uint8_t> mcuImage, q9Image;
};

// The flash tool linked for RAM, loaded by Write Memory and started by Go, serves the Q9
// flash download as the one in flash does, and the MCU's flash is not touched. A
// read-protected part refuses the load without a message: the caller then takes the
// original path, which lifts the protection.
TEST(DownloadOnMachine, FlashToolLoadedIntoRamWritesTheChipsAndLeavesTheMcuFlashAlone) {
  for (bool protectedPart : {false, true}) {
    sim::MachineOptions options;
    options.readProtected = protectedPart;
    MachineDownload d(BoardConfig::With(BoardLayout::NineChip, {1, 2, 3, 4, 5, 6, 7, 8, 9}), options);
    d.Load(3000, 10000);
    PhaseContext ctx{d.ui, d.machine.Ports(), d.machine.VirtualClock(), d.link, "sim", d.checks, &d.findings};
    const RamLoad loaded = LoadIntoRam(ctx, FlashToolRamImage(), kFlashToolRamBase, "Falsh tools...", 1);
    EXPECT_TRUE(d.ui.messages.empty()) << d.ui.messages.front();
    const auto flash = d.machine.McuFlash();
    EXPECT_TRUE(std::all_of(flash.begin(), flash.end(), [](uint8_t b) { return b == 0xFF; }));
    if (protectedPart) {
      EXPECT_EQ(loaded, RamLoad::Refused);
      continue;
    }
    ASSERT_EQ(loaded, RamLoad::Started);
    SleepUnlessStopped(ctx.clock, ctx.stop, kFlashToolStartPauseMs);
    EXPECT_TRUE(DownloadQ9Flash(ctx, d.store, 1));
    EXPECT_TRUE(d.ui.messages.empty()) << d.ui.messages.front();
    for (unsigned p = 1; p <= 9; ++p) EXPECT_TRUE(d.ChipHoldsQ9Image(p)) << "position " << p;
    EXPECT_TRUE(std::all_of(flash.begin(), flash.end(), [](uint8_t b) { return b == 0xFF; }));
    ASSERT_FALSE(d.mcu->Fault()) << d.mcu->Fault()->message;
  }
}

// The flash tool in RAM writes the MCU's image over the fast link. `onProgress` sees the
// percentage of blocks taken, and may request a stop.
using ProgressProbe = std::function<void(int percent, StopRequest& stop)>;
FastMcuWriteResult WriteMcuThroughTool(MachineDownload& d, const ProgressProbe& onProgress = {}) {
  StopRequest stop;
  PhaseContext ctx{d.ui, d.machine.Ports(), d.machine.VirtualClock(), d.link, "sim", d.checks, &d.findings, &stop};
  if (LoadIntoRam(ctx, FlashToolRamImage(), kFlashToolRamBase, "Falsh tools...", 1) != RamLoad::Started) return {};
  SleepUnlessStopped(ctx.clock, ctx.stop, kFlashToolStartPauseMs);
  auto port = OpenFlashToolPort(ctx);
  BootloaderLink lines(*port, ctx.clock, ctx.link);
  lines.SetRts(false);
  lines.SetDtr(true);
  FastLinkSession session(*port, ctx.clock, &stop);
  if (!session.Open() || !session.Negotiate(0)) return {};
  EXPECT_TRUE(session.Answer().capabilities & fast::kCapMcuFlash);
  return FastMcuWrite(session, ctx.clock, std::span(d.mcuImage), 2048, [&](int percent) {
    if (onProgress) onProgress(percent, stop);
  });
}

bool AllErased(std::span<const uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0xFF; });
}

// Written by the tool: every byte as the image, the flash above it erased; a locked page ends
// it with its address; cut short, the vector table (written last) is still erased, so the
// machine cannot start a half-written program.
TEST(DownloadOnMachine, FlashToolInRamWritesTheMcuImageWithTheVectorTableLast) {
  using End = FastMcuWriteResult::End;
  struct Case {
    const char* name;
    uint32_t locked;
    int stopAt;
    End end;
    uint32_t address;
  };
  for (const Case& c : {Case{"whole", 0, 101, End::Written, 0xFFFFFFFF},
                        Case{"locked page", 1u << 1, 101, End::Failed, 0x08001000},
                        Case{"cut short", 0, 50, End::Stopped, 0xFFFFFFFF}}) {
    sim::MachineOptions options;
    options.mcuWriteProtected = c.locked;
    MachineDownload d(BoardConfig::With(BoardLayout::NineChip, {1}), options);
    d.Load(20000, 0);
    const FastMcuWriteResult result = WriteMcuThroughTool(d, [&](int percent, StopRequest& stop) {
      if (percent >= c.stopAt) stop.Request();
    });
    EXPECT_EQ(result.end, c.end) << c.name;
    EXPECT_EQ(result.address, c.address) << c.name;
    const auto flash = d.machine.McuFlash();
    if (c.end == End::Written) {
      EXPECT_TRUE(d.McuFlashHoldsMcuImage()) << c.name;
      EXPECT_TRUE(AllErased(flash.subspan(20000, 20 * 1024 - 20000))) << c.name;
    } else if (c.end == End::Failed) {
      EXPECT_NE(McuWriteFailureText(result).find("0x08001000: the MCU flash page is write-protected"), std::string::npos)
          << McuWriteFailureText(result);
    } else {
      EXPECT_TRUE(AllErased(flash.first(1024))) << c.name << ": the vector table is not written";
      EXPECT_FALSE(AllErased(flash.subspan(1024, 1024))) << c.name;
    }
    ASSERT_FALSE(d.mcu->Fault()) << c.name << ": " << d.mcu->Fault()->message;
  }
}

// A power cut or an unplug half-way through the tool's MCU write: the write does not end as
// written and the vector table (written last) is still erased, so a start from the flash
// finds no program; the next write ends written. A power cut while the vector table's block
// is being programmed (it is answered only once programmed, its first word last) leaves the
// stack pointer's word erased. The moments are found by a first, whole run (the simulated
// machine is deterministic).
TEST(DownloadOnMachine, PowerCutOrUnplugInTheToolsMcuWriteLeavesNoProgramThatStarts) {
  sim::SimTime halfWay = 0, allTaken = 0;
  {
    MachineDownload d(BoardConfig::With(BoardLayout::NineChip, {1}));
    d.Load(20000, 0);
    ASSERT_EQ(WriteMcuThroughTool(d, [&](int percent, StopRequest&) {
                if (percent >= 50 && halfWay == 0) halfWay = d.machine.GetMachine().Now();
                if (percent >= 100 && allTaken == 0) allTaken = d.machine.GetMachine().Now();
              }).end,
              FastMcuWriteResult::End::Written);
  }
  struct Case {
    const char* name;
    bool unplug;
    sim::SimTime at;
    size_t erased;  // bytes from the flash start left erased
  };
  for (const Case& c : {Case{"power cut half-way", false, halfWay, 1024}, Case{"unplug half-way", true, halfWay, 1024},
                        Case{"power cut in the vector table", false, allTaken - 3 * sim::kNsPerMs, 4}}) {
    sim::MachineOptions options;
    if (c.unplug) options.unplugAt = c.at;
    else options.powerCutAt = c.at, options.powerOffFor = 100 * sim::kNsPerMs;
    MachineDownload d(BoardConfig::With(BoardLayout::NineChip, {1}), options);
    d.Load(20000, 0);
    EXPECT_NE(WriteMcuThroughTool(d).end, FastMcuWriteResult::End::Written) << c.name;
    const auto flash = d.machine.McuFlash();
    EXPECT_TRUE(AllErased(flash.first(c.erased))) << c.name;
    EXPECT_FALSE(AllErased(flash.subspan(1024, 1024))) << c.name;
    if (c.unplug) d.machine.GetMachine().PlugIn();
    d.ui.messages.clear();
    EXPECT_EQ(WriteMcuThroughTool(d).end, FastMcuWriteResult::End::Written) << c.name;
    EXPECT_TRUE(d.McuFlashHoldsMcuImage()) << c.name;
  }
}

// An MCU image larger than the MCU's flash is refused with both sizes before anything is
// erased or written, on either way (the flash tool in flash, or in RAM), the MCU keeping its
// program and the chips their contents; the next Download of an image that fits ends OK!.
struct SizeCase {
  const char* name;
  sim::Personality personality;
  size_t flashBytes;  // 0: the part's own
  size_t imageBytes;
  const char* refusal;  // empty: it fits
};

const SizeCase kSizeCases[] = {
    {"80KiBInto64KiB", sim::Personality::Stm32F1, 64 * 1024, 80 * 1024,
     "fw.bin is 81920 bytes; this STM32 has 64 KiB of flash"},
    {"17KiBInto16KiB", sim::Personality::Stm32F1, 16 * 1024, 17 * 1024,
     "fw.bin is 17408 bytes; this STM32 has 16 KiB of flash"},
    {"513KiBInto512KiB", sim::Personality::Stm32F1, 0, 513 * 1024,
     "fw.bin is 525312 bytes; this STM32 has 512 KiB of flash"},
    {"1MiBAnd1KiBIntoAGd32", sim::Personality::Gd32F1, 0, 1025 * 1024,
     "fw.bin is 1049600 bytes; this GD32 has 1024 KiB of flash"},
    {"16KiBInto16KiB", sim::Personality::Stm32F1, 16 * 1024, 16 * 1024, ""},
};

class ImageSizeOnMachine : public ::testing::TestWithParam<std::tuple<SizeCase, FlashToolProtocol>> {};

TEST_P(ImageSizeOnMachine, TooLargeIsRefusedBeforeAnythingIsErased) {
  const auto& [c, protocol] = GetParam();
  sim::MachineOptions options;
  options.personality = c.personality;
  options.flashSize = c.flashBytes;
  MachineDownload d(BoardConfig::With(BoardLayout::NineChip, {1}), options);
  d.checks.protocol = protocol;
  d.checks.expectedChips = 1;  // the one chip at position 1
  if (protocol == FlashToolProtocol::Fast) d.checks.ramFlashTool = FlashToolRamImage();
  d.store.mcuLabel = "fw.bin";
  // What the machine holds before: an earlier set, written whole.
  d.Load(6000, 5000);
  ASSERT_EQ(d.Run().verdict, Verdict::Ok);
  const std::vector<uint8_t> before(d.machine.McuFlash().begin(), d.machine.McuFlash().end());
  const std::vector<uint8_t> chipBefore = d.q9Image;

  d.ui = {};
  d.Load(c.imageBytes, test::PseudoRandomBytes(5000, 9));
  const DownloadOutcome outcome = d.Run();
  if (c.refusal[0] == '\0') {
    EXPECT_EQ(outcome.verdict, Verdict::Ok) << (d.ui.messages.empty() ? "" : d.ui.messages[0]);
    EXPECT_TRUE(d.McuFlashHoldsMcuImage());
    return;
  }
  EXPECT_NE(outcome.verdict, Verdict::Ok);
  EXPECT_EQ(d.ui.messages, std::vector<std::string>{c.refusal});
  EXPECT_TRUE(std::equal(before.begin(), before.end(), d.machine.McuFlash().begin())) << "the MCU flash changed";
  d.q9Image = chipBefore;
  EXPECT_TRUE(d.ChipHoldsQ9Image(1)) << "the chips changed";

  d.ui = {};
  d.Load(6000, 5000);
  EXPECT_EQ(d.Run().verdict, Verdict::Ok) << (d.ui.messages.empty() ? "" : d.ui.messages[0]);
  EXPECT_TRUE(d.McuFlashHoldsMcuImage());
}

INSTANTIATE_TEST_SUITE_P(Sizes, ImageSizeOnMachine,
                         ::testing::Combine(::testing::ValuesIn(kSizeCases),
                                            ::testing::Values(FlashToolProtocol::Original, FlashToolProtocol::Fast)),
                         [](const auto& p) {
                           return std::string(std::get<0>(p.param).name) +
                                  (std::get<1>(p.param) == FlashToolProtocol::Fast ? "Fast" : "Original");
                         });

// Bursts of line faults (five, 16 bytes apart) half-way through the tool's MCU write, on
// either side of the line: whichever way the Download ends (the tool recovers, or stops
// answering and the bootloader writes the image instead), it is OK! with the image whole or
// not OK! with the vector table erased, and the next Download ends OK!.
TEST(DownloadOnMachine, BurstOfLineFaultsInTheToolsMcuWriteLeavesNoHalfProgram) {
  uint64_t hostByte = 0, machineByte = 0;
  {
    MachineDownload d(BoardConfig::With(BoardLayout::NineChip, {1}));
    d.checks.ramFlashTool = FlashToolRamImage();
    d.Load(20000, 0);
    d.ui.onProgress = [&](int percent) {
      if (percent >= 50 && hostByte == 0 && d.ui.lines[1].starts_with("Write")) {
        hostByte = d.machine.GetMachine().BytesFromHost();
        machineByte = d.machine.GetMachine().BytesToHost();
      }
    };
    ASSERT_EQ(d.Run().verdict, Verdict::Ok);
    ASSERT_NE(hostByte, 0u);
  }
  using sim::LineFaultKind;
  for (const bool toHost : {false, true}) {
    for (const LineFaultKind kind : {LineFaultKind::Drop, LineFaultKind::Flip}) {
      const std::string name = std::string(toHost ? "rx-" : "") + (kind == LineFaultKind::Drop ? "drop" : "flip");
      sim::MachineOptions options;
      const uint64_t first = toHost ? machineByte : hostByte;
      for (uint64_t i = 0; i < 5; ++i) options.lineFaults.push_back({toHost, kind, first + 16 * i});
      MachineDownload d(BoardConfig::With(BoardLayout::NineChip, {1}), options);
      d.checks.ramFlashTool = FlashToolRamImage();
      d.Load(20000, 0);
      const Verdict verdict = d.Run().verdict;
      if (verdict == Verdict::Ok) {
        EXPECT_TRUE(d.McuFlashHoldsMcuImage()) << name;
      } else {
        EXPECT_TRUE(AllErased(d.machine.McuFlash().first(4))) << name << ": a reset would start a half program";
      }
      d.ui = {};
      EXPECT_EQ(d.Run().verdict, Verdict::Ok) << name << (d.ui.messages.empty() ? "" : ": " + d.ui.messages[0]);
      EXPECT_TRUE(d.McuFlashHoldsMcuImage()) << name;
    }
  }
}

TEST(DownloadOnMachine, NineChipBoardEndsOkWithEveryChipAndTheMcuHoldingTheImages) {
  MachineDownload d(BoardConfig::With(BoardLayout::NineChip, {1, 2, 3, 4, 5, 6, 7, 8, 9}));
  d.Load(3000, 10000);
  const DownloadOutcome outcome = d.Run();
  EXPECT_TRUE(d.ui.messages.empty()) << d.ui.messages.front();
  EXPECT_EQ(outcome.verdict, Verdict::Ok);
  EXPECT_EQ(d.ui.lines[0], "Write Q9 flash,Verify...OK!");
  EXPECT_EQ(d.ui.lines[2], "OK!");
  for (unsigned p = 1; p <= 9; ++p) EXPECT_TRUE(d.ChipHoldsQ9Image(p)) << "position " << p;
  EXPECT_TRUE(d.McuFlashHoldsMcuImage());
  EXPECT_EQ(d.mcu->GetBoard().SetupViolations(), 0u);
}

// With the flash tool for RAM carried, a Download loads it with Write Memory and Go, and it
// writes the chips and the MCU image at the fast line: only the tool goes through the
// bootloader's Write Memory. Without a Q9 image the MCU image alone goes the same way. A
// read-protected part refuses the load, and the Download goes the original way (whose
// probe lifts the protection); a locked page ends it with the address, never OK! (as a
// failed MCU write on the original way: the message, and no verdict on line 3).
TEST(DownloadOnMachine, ToolInRamWritesEverythingAndTheOriginalWayStaysTheFallback) {
  struct Case {
    const char* name;
    size_t q9Length;
    bool readProtected;
    uint32_t locked;
    Verdict verdict;
    bool toolOnly;  // the bootloader wrote only the tool
  };
  const size_t toolWrites = (FlashToolRamImage().size() + 255) / 256;
  for (const Case& c : {Case{"with Q9", 10000, false, 0, Verdict::Ok, true},
                        Case{"MCU alone", 0, false, 0, Verdict::Ok, true},
                        Case{"read-protected", 10000, true, 0, Verdict::Ok, false},
                        Case{"locked page", 0, false, 1u << 2, Verdict::None, true}}) {
    sim::MachineOptions options;
    options.readProtected = c.readProtected;
    options.mcuWriteProtected = c.locked;
    MachineDownload d(BoardConfig::With(BoardLayout::NineChip, {1, 2, 3, 4, 5, 6, 7, 8, 9}), options);
    d.Load(20000, c.q9Length);
    d.checks.ramFlashTool = FlashToolRamImage();
    const DownloadOutcome outcome = d.Run();
    EXPECT_EQ(outcome.verdict, c.verdict) << c.name;
    EXPECT_EQ(d.machine.GetMachine().Bootloader().WriteCommands() == toolWrites, c.toolOnly) << c.name;
    if (c.verdict == Verdict::Ok) {
      EXPECT_TRUE(d.ui.messages.empty()) << c.name << ": " << d.ui.messages.front();
      EXPECT_TRUE(d.McuFlashHoldsMcuImage()) << c.name;
      EXPECT_EQ(d.ui.lines[1], "Write GD32...done!") << c.name;
      if (c.q9Length) {
        EXPECT_EQ(d.ui.lines[0], "Write Q9 flash,Verify...OK!") << c.name;
      }
      for (unsigned p = 1; c.q9Length && p <= 9; ++p) EXPECT_TRUE(d.ChipHoldsQ9Image(p)) << c.name << p;
      EXPECT_EQ(d.machine.GetMachine().GoAddress(), c.toolOnly ? kFlashToolRamBase : kMcuFlashBase) << c.name;
    } else {
      EXPECT_EQ(d.ui.messages,
                std::vector<std::string>{"Write failed at 0x08002000: the MCU flash page is write-protected"})
          << c.name;
      EXPECT_EQ(d.ui.lines[1], "Write GD32...ERROR!") << c.name;
      EXPECT_EQ(d.ui.lines[2], "") << c.name << ": as a failed MCU write on the original way";
    }
  }
}

// Chips that take their datasheet maximum for everything (a 64 KiB block erase of 2 s, page
// programs of 3 ms) are slow, not faulty: the host's waits leave the flash tool its time.
TEST(DownloadOnMachine, ChipsAtTheirDatasheetMaximumEndOk) {
  BoardConfig board = BoardConfig::With(BoardLayout::NineChip, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  board.timing = sim::ChipTiming::Slow;
  MachineDownload d(board);
  d.Load(1024, 68 * 1024 + 100);  // a whole 64 KiB block, two sectors more
  const DownloadOutcome outcome = d.Run();
  EXPECT_TRUE(d.ui.messages.empty()) << d.ui.messages.front();
  EXPECT_EQ(outcome.verdict, Verdict::Ok);
  for (unsigned p = 1; p <= 9; ++p) EXPECT_TRUE(d.ChipHoldsQ9Image(p)) << "position " << p;
  EXPECT_EQ(d.mcu->GetBoard().SetupViolations(), 0u);
}

struct BoardCase {
  const char* name;
  BoardConfig board;
  const char* line1;
  Verdict verdict;
};

BoardConfig WithStuckBit(BoardConfig board, unsigned position) {
  board.positions[position - 1].stuckBit = sim::StuckBit{100, 3, false};
  return board;
}

BoardConfig WithTiming(BoardConfig board, sim::ChipTiming timing) {
  board.timing = timing;
  return board;
}

class BoardsOnMachine : public ::testing::TestWithParam<BoardCase> {};

TEST_P(BoardsOnMachine, StatusTextAndVerdict) {
  const BoardCase& c = GetParam();
  MachineDownload d(c.board);
  d.Load(1024, 4096);
  const DownloadOutcome outcome = d.Run();
  EXPECT_TRUE(d.ui.messages.empty());
  EXPECT_EQ(d.ui.lines[0], c.line1);
  EXPECT_EQ(outcome.verdict, c.verdict);
  EXPECT_TRUE(d.McuFlashHoldsMcuImage());  // written also when the Q9 flash is not confirmed
  EXPECT_EQ(d.mcu->GetBoard().SetupViolations(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Boards, BoardsOnMachine,
    ::testing::Values(
        BoardCase{"FourChipSet", BoardConfig::With(BoardLayout::FourChip, {1, 2, 3, 4}),
                  "Write Q9 flash,Verify...,#1,#2,#3,#4 OK!", Verdict::Ok},
        BoardCase{"EightChipsWithoutPositionFive",
                  BoardConfig::With(BoardLayout::NineChip, {1, 2, 3, 4, 6, 7, 8, 9}),
                  "Write Q9 flash,Verify...,#1,#2,#3,#4,#5,#6,#7,#8 OK!", Verdict::Ok},
        BoardCase{"NineChipsWithTypicalTimings",
                  WithTiming(BoardConfig::With(BoardLayout::NineChip, {1, 2, 3, 4, 5, 6, 7, 8, 9}),
                             sim::ChipTiming::Typical),
                  "Write Q9 flash,Verify...OK!", Verdict::Ok},
        BoardCase{"FourChipSetWithSlowTimings",
                  WithTiming(BoardConfig::With(BoardLayout::FourChip, {1, 2, 3, 4}), sim::ChipTiming::Slow),
                  "Write Q9 flash,Verify...,#1,#2,#3,#4 OK!", Verdict::Ok},
        BoardCase{"OneChipOnly", BoardConfig::With(BoardLayout::FourChip, {1}),
                  "Write Q9 flash,Verify...,#1 ERROR! #2 not found", Verdict::Error},
        BoardCase{"NineChipsOneWithAStuckBit",
                  WithStuckBit(BoardConfig::With(BoardLayout::NineChip, {1, 2, 3, 4, 5, 6, 7, 8, 9}), 7),
                  "Write Q9 flash,Verify...ERROR! #6 failed", Verdict::Error}),
    [](const auto& c) { return std::string(c.param.name); });

// An erased image sums to 0 modulo 65536, as a position without a chip does: on a board
// without chips that must never pass.
TEST(DownloadOnMachine, ErasedImageOnABoardWithoutChipsIsNotConfirmed) {
  for (const FlashToolProtocol protocol : {FlashToolProtocol::Fast, FlashToolProtocol::Original}) {
    MachineDownload d(BoardConfig::With(BoardLayout::NineChip, {}));
    d.checks.protocol = protocol;
    d.Load(1024, 64 * 1024);
    std::fill_n(d.store.q9Image.begin(), 64 * 1024, uint8_t{0xFF});
    const DownloadOutcome outcome = d.Run();
    EXPECT_EQ(outcome.verdict, Verdict::Error);
    EXPECT_EQ(d.ui.lines[0].rfind("Write Q9 flash,Verify...ERROR!", 0), 0u) << d.ui.lines[0];
    EXPECT_EQ(d.ui.lines[2], "ERROR!");
  }
}

// An image whose bytes sum to 0 modulo 65536: a position where no chip answered must not pass
// for one that holds it. A dead (empty), foreign or missing chip is named as not found.
BoardConfig NineChipsWith(unsigned position, bool foreign) {
  BoardConfig board = BoardConfig::With(BoardLayout::NineChip, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  if (foreign) board.positions[position - 1].foreignMaker = true;
  else board.positions[position - 1] = sim::ChipFitting{};
  return board;
}

BoardConfig AllForeign() {
  BoardConfig board = BoardConfig::With(BoardLayout::NineChip, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  for (auto& position : board.positions) position.foreignMaker = true;
  return board;
}

class ZeroSumImageOnMachine : public ::testing::TestWithParam<BoardCase> {};

TEST_P(ZeroSumImageOnMachine, IsConfirmedOnlyWhereChipsHoldIt) {
  const BoardCase& c = GetParam();
  MachineDownload d(c.board);
  d.Load(1024, std::vector<uint8_t>(4096, 0x00));
  const DownloadOutcome outcome = d.Run();
  EXPECT_TRUE(d.ui.messages.empty());
  EXPECT_EQ(d.ui.lines[0], c.line1);
  EXPECT_EQ(outcome.verdict, c.verdict);
}

INSTANTIATE_TEST_SUITE_P(
    Boards, ZeroSumImageOnMachine,
    ::testing::Values(
        BoardCase{"NineChips", BoardConfig::With(BoardLayout::NineChip, {1, 2, 3, 4, 5, 6, 7, 8, 9}),
                  "Write Q9 flash,Verify...OK!", Verdict::Ok},
        BoardCase{"NoChipAtAll", BoardConfig::With(BoardLayout::NineChip, {}),
                  "Write Q9 flash,Verify...ERROR! no chip answered", Verdict::Error},
        BoardCase{"AllChipsForeign", AllForeign(), "Write Q9 flash,Verify...ERROR! no chip answered",
                  Verdict::Error},
        BoardCase{"OneChipFitted", BoardConfig::With(BoardLayout::NineChip, {1}),
                  "Write Q9 flash,Verify...,#1 ERROR! #2 not found", Verdict::Error},
        BoardCase{"ChipThreeDead", NineChipsWith(3, false), "Write Q9 flash,Verify...ERROR! #3 not found",
                  Verdict::Error},
        BoardCase{"ChipSevenForeign", NineChipsWith(7, true), "Write Q9 flash,Verify...ERROR! #6 not found",
                  Verdict::Error},
        BoardCase{"FourChipSetWithChipFourMissing", BoardConfig::With(BoardLayout::FourChip, {1, 2, 3}),
                  "Write Q9 flash,Verify...,#1,#2,#3 ERROR! #4 not found", Verdict::Error}),
    [](const auto& c) { return std::string(c.param.name); });

// A flash tool that never answers: the connection's message, then the MCU image is written
// all the same and the verdict is "ERROR!".
TEST(DownloadOnMachine, FlashToolThatNeverAnswersStillWritesTheMcu) {
  MachineDownload d(BoardConfig::With(BoardLayout::NineChip, {1, 2, 3, 4, 5, 6, 7, 8, 9}));
  d.Load(1024, 4096);
  const std::vector<uint8_t> silentTool(1024, 0xFF);
  const DownloadOutcome outcome = d.Run(silentTool);
  EXPECT_EQ(d.ui.messages,
            std::vector<std::string>{"Please Check Machine Power On...flash \n\nSerial Port Select\n"});
  EXPECT_EQ(outcome.verdict, Verdict::Error);
  EXPECT_EQ(d.ui.lines[2], "ERROR!");
  EXPECT_TRUE(d.McuFlashHoldsMcuImage());
}

// The machine check writes nothing: after a Download, the MCU flash and every chip are
// byte for byte as the Download left them, and the machine answers the next Download.
TEST(DownloadOnMachine, CheckLeavesTheFlashAndEveryChipAsTheyWere) {
  MachineDownload d(BoardConfig::With(BoardLayout::NineChip, {1, 2, 3, 4, 5, 6, 7, 8, 9}));
  d.Load(3000, 8192);
  ASSERT_EQ(d.Run().verdict, Verdict::Ok);
  const std::vector<uint8_t> flash(d.machine.McuFlash().begin(), d.machine.McuFlash().end());
  std::vector<std::vector<uint8_t>> chips;
  for (unsigned p = 1; p <= 9; ++p) chips.push_back(d.machine.ChipContents(p, 1u << 20));

  const MachineCheck check =
      CheckMachine("sim", {d.machine.Ports(), d.machine.VirtualClock(), nullptr, {}});
  EXPECT_TRUE(check.Ok()) << check.Verdict();
  EXPECT_TRUE(std::equal(flash.begin(), flash.end(), d.machine.McuFlash().begin()));
  for (unsigned p = 1; p <= 9; ++p)
    EXPECT_EQ(d.machine.ChipContents(p, 1u << 20), chips[p - 1]) << "position " << p;
  EXPECT_EQ(d.Run().verdict, Verdict::Ok);
}

TEST(DownloadOnMachine, DeadMachineShowsOneMessageAndNothingMore) {
  sim::MachineOptions options;
  options.dead = true;
  MachineDownload d(BoardConfig::With(BoardLayout::NineChip, {1, 2, 3, 4, 5, 6, 7, 8, 9}), options);
  d.Load(1024, 4096);
  const DownloadOutcome outcome = d.Run();
  EXPECT_EQ(d.ui.messages.size(), 1u);
  EXPECT_EQ(outcome.verdict, Verdict::None);
  EXPECT_EQ(d.ui.lines[2], "");
}

// Every way of writing reports where it is as steps in the order they run, each moving
// bytes only forwards and to its whole; the status texts stay the form's own. The front
// ends show progress from these events alone, so a step left out would freeze their bar.
TEST(DownloadOnMachine, EachWayReportsItsStepsInOrderAndItsBytesToTheirWhole) {
  using Step = ProgressStep;
  struct Case {
    const char* name;
    FlashToolProtocol protocol;
    bool toolInRam;
    bool verifyMcu;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"original way", FlashToolProtocol::Original, false, true,
       {Step::WakingBootloader, Step::WritingFlashTool, Step::StartingFlashTool, Step::ConnectingToTool,
        Step::ErasingQ9, Step::WritingQ9, Step::CheckingQ9, Step::WakingBootloader, Step::WritingMcu,
        // All but the vector table, read back, then the vector table written and read back.
        Step::VerifyingMcu, Step::WritingMcu, Step::VerifyingMcu, Step::StartingMcu}},
      {"fast link, tool in flash", FlashToolProtocol::Fast, false, false,
       {Step::WakingBootloader, Step::WritingFlashTool, Step::StartingFlashTool, Step::ConnectingToTool,
        Step::ErasingQ9, Step::WritingQ9, Step::CheckingQ9, Step::WakingBootloader, Step::WritingMcu,
        Step::StartingMcu}},
      {"tool in RAM", FlashToolProtocol::Fast, true, true,
       {Step::WakingBootloader, Step::WritingFlashTool, Step::StartingFlashTool, Step::ConnectingToTool,
        Step::ErasingQ9, Step::WritingQ9, Step::CheckingQ9, Step::WritingMcu, Step::StartingMcu}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MachineDownload d(BoardConfig::With(BoardLayout::NineChip, {1, 2, 3, 4, 5, 6, 7, 8, 9}));
    d.Load(20000, 10000);
    d.checks.protocol = c.protocol;
    d.checks.verifyMcuImage = c.verifyMcu;
    if (c.toolInRam) d.checks.ramFlashTool = FlashToolRamImage();
    ASSERT_EQ(d.Run().verdict, Verdict::Ok);

    std::vector<Step> steps;
    std::map<Step, ProgressEvent> lastOf;  // a step may come back: the MCU's vector table
    for (const ProgressEvent& e : d.ui.progressEvents) {
      SCOPED_TRACE(StepInWords(e.step));
      EXPECT_LE(e.done, e.total);
      if (steps.empty() || steps.back() != e.step) steps.push_back(e.step);
      const auto before = lastOf.find(e.step);
      if (before != lastOf.end() && e.total != 0 && before->second.total != 0) {
        EXPECT_EQ(e.total, before->second.total);
        EXPECT_GE(e.done, before->second.done);
      }
      if (before == lastOf.end() || e.total != 0) lastOf[e.step] = e;
    }
    for (const auto& [step, e] : lastOf) EXPECT_EQ(e.done, e.total) << StepInWords(step);
    EXPECT_EQ(steps, c.steps);
  }
}

// Every way names the unit it wrote by the MCU's unique ID and flash size, as the first
// phase to meet the bootloader read them; a read-protected MCU tells them once the Download
// has lifted its protection. Machines left to pick their own IDs pick different ones.
TEST(DownloadOnMachine, EachWayNamesTheUnitItWrote) {
  const McuUniqueId given{0x51, 0x39, 0x00, 0x01, 0x23, 0x47, 0x4D, 0x10, 0xDE, 0xAD, 0xBE, 0xEF};
  struct Case {
    const char* name;
    FlashToolProtocol protocol;
    bool toolInRam;
    bool readProtected;
  };
  for (const Case& c : {Case{"original way", FlashToolProtocol::Original, false, false},
                        Case{"fast link, tool in flash", FlashToolProtocol::Fast, false, false},
                        Case{"tool in RAM", FlashToolProtocol::Fast, true, false},
                        Case{"read-protected, tool in RAM refused", FlashToolProtocol::Fast, true, true}}) {
    SCOPED_TRACE(c.name);
    sim::MachineOptions options;
    options.uniqueId = given;
    options.readProtected = c.readProtected;
    MachineDownload d(BoardConfig::With(BoardLayout::NineChip, {1, 2, 3, 4, 5, 6, 7, 8, 9}), options);
    d.Load(20000, 10000);
    d.checks.protocol = c.protocol;
    if (c.toolInRam) d.checks.ramFlashTool = FlashToolRamImage();
    ASSERT_EQ(d.Run().verdict, Verdict::Ok);
    EXPECT_EQ(d.findings.mcuUniqueId, given);
    EXPECT_EQ(d.findings.mcuFlashKiB, 512u);
  }

  std::optional<McuUniqueId> first, second;
  for (std::optional<McuUniqueId>* seen : {&first, &second}) {
    MachineDownload d(BoardConfig::With(BoardLayout::NineChip, {1, 2, 3, 4, 5, 6, 7, 8, 9}));
    d.Load(20000, 0);
    ASSERT_EQ(d.Run().verdict, Verdict::Ok);
    *seen = d.findings.mcuUniqueId;
  }
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
}

}  // namespace
}  // namespace q9
