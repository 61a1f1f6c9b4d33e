// ProgramMcu against the simulated machine, in virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>

#include "serial/program_mcu.h"
#include "sim/machine/machine.h"
#include "tests/support/forwarding_port.h"
#include "tests/support/recording_ui.h"

namespace q9 {
namespace {

using sim::Machine;
using sim::MachineOptions;
using sim::Personality;

std::vector<uint8_t> TestImage(size_t length) {
  std::vector<uint8_t> image(length);
  for (size_t i = 0; i < length; ++i) image[i] = static_cast<uint8_t>(i * 7 + (i >> 8) + 1);
  return image;
}

class ProgramMcuTest : public ::testing::Test {
 protected:
  void Build(MachineOptions options) { machine = std::make_unique<Machine>(options); }

  int Run(const std::vector<uint8_t>& image, const std::string& text = "Write STM32...",
          int line = 2, const std::string& portName = "sim") {
    if (!machine) Build({});
    PhaseContext ctx{ui, machine->Ports(), machine->VirtualClock(), link, portName};
    return ProgramMcu(ctx, image, text, line);
  }

  // The image at the flash start, then 0xFF to the end of the last 256-byte block.
  void ExpectFlashHolds(const std::vector<uint8_t>& image) {
    const auto flash = machine->Flash();
    ASSERT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
    const size_t padded = (image.size() + 255) / 256 * 256;
    EXPECT_TRUE(std::all_of(flash.begin() + static_cast<std::ptrdiff_t>(image.size()),
                            flash.begin() + static_cast<std::ptrdiff_t>(padded),
                            [](uint8_t b) { return b == 0xFF; }));
  }

  std::unique_ptr<Machine> machine;
  test::RecordingUi ui;
  LinkState link;
};

struct PersonalityCase {
  const char* name;
  Personality personality;
  uint8_t chipKind;
  const char* startText;
};

class EachPersonality : public ProgramMcuTest,
                        public ::testing::WithParamInterface<PersonalityCase> {};

TEST_P(EachPersonality, WritesStartsAndReportsOnLineTwo) {
  MachineOptions options;
  options.personality = GetParam().personality;
  Build(options);
  // Old contents everywhere: the erase must clear what the image covers.
  const auto old = TestImage(40000);
  {
    PhaseContext ctx{ui, machine->Ports(), machine->VirtualClock(), link, "sim"};
    ASSERT_EQ(ProgramMcu(ctx, old, "x", 2), 0);
  }
  const auto image = TestImage(27632);
  ui = {};
  ASSERT_EQ(Run(image), 0);
  ExpectFlashHolds(std::vector<uint8_t>(image));
  EXPECT_EQ(link.chipKind, GetParam().chipKind);
  EXPECT_EQ(ui.StatusHistory(2), (std::vector<std::string>{
                                     GetParam().startText,
                                     std::string(GetParam().startText) + "done!"}));
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_EQ(ui.progress, 100);
  EXPECT_EQ(machine->GoAddress(), 0x08000000u);
}

// A bootloader of version 0x22 reads as GD32 to this sequence; its line-2 texts follow.
INSTANTIATE_TEST_SUITE_P(
    Personalities, EachPersonality,
    ::testing::Values(PersonalityCase{"Stm32F1", Personality::Stm32F1, 2, "Write GD32..."},
                      PersonalityCase{"Gd32F1", Personality::Gd32F1, 2, "Write GD32..."},
                      PersonalityCase{"Stm32V3", Personality::Stm32V3, 1, "Write STM32..."}),
    [](const auto& p) { return std::string(p.param.name); });

// Images whose end falls inside a block, also inside a word: the bootloader takes flash
// writes in whole words only, so a last block sent unpadded is refused.
TEST_F(ProgramMcuTest, ShortLastBlockGoesAsWholeWords) {
  struct Case {
    size_t length;
    unsigned blocks;
  };
  // The vector table's block goes as two writes (all but its first word, then that word).
  for (const Case& c : {Case{256, 2}, Case{300, 3}, Case{301, 3}, Case{1023, 5}, Case{1025, 6},
                        Case{3, 1}}) {
    Build({});
    ui = {};
    const auto image = TestImage(c.length);
    ASSERT_EQ(Run(image), 0) << c.length << ": " << ui.messages.front();
    ExpectFlashHolds(image);
    EXPECT_EQ(machine->Bootloader().WriteCommands(), c.blocks) << c.length;
  }
}

TEST_F(ProgramMcuTest, GaugeCountsWholeBlocksAndClamps) {
  const auto image = TestImage(300);
  ASSERT_EQ(Run(image, "Falsh tools...", 1), 0);
  std::vector<int> gauge;
  for (const auto& e : ui.events)
    if (e.kind == test::RecordingUi::Event::Progress) gauge.push_back(e.number);
  EXPECT_EQ(gauge, (std::vector<int>{85, 170}));
  EXPECT_EQ(ui.progress, 100);
  EXPECT_EQ(ui.StatusHistory(1),
            (std::vector<std::string>{"Falsh tools...", "Falsh tools...done!"}));
  EXPECT_TRUE(ui.StatusHistory(2).empty());
}

// Opens the machine's port and notes every read that came back with fewer bytes than it
// asked for. On a sound line only a reply read without knowing its length ends that way,
// 50 ms after its last byte.
class ReadWatchingOpener : public PortOpener {
 public:
  explicit ReadWatchingOpener(PortOpener& inner) : inner_(inner) {}
  std::unique_ptr<SerialPort> Open(const std::string& name, PortPurpose purpose,
                                   OpenError* error) override {
    auto port = inner_.Open(name, purpose, error);
    if (!port) return nullptr;
    return std::make_unique<Watched>(std::move(port), shortReads);
  }
  unsigned shortReads = 0;

 private:
  class Watched : public test::ForwardingPort {
   public:
    Watched(std::unique_ptr<SerialPort> port, unsigned& shortReads)
        : ForwardingPort(*port), port_(std::move(port)), shortReads_(shortReads) {}
    size_t Read(uint8_t* buf, size_t n) override {
      const size_t got = ForwardingPort::Read(buf, n);
      if (got > 0 && got < n) ++shortReads_;
      return got;
    }

   private:
    std::unique_ptr<SerialPort> port_;
    unsigned& shortReads_;
  };
  PortOpener& inner_;
};

TEST_F(ProgramMcuTest, EveryReplyIsReadByItsLength) {
  for (Personality p : {Personality::Stm32F1, Personality::Gd32F1, Personality::Stm32V3}) {
    for (bool readProtected : {false, true}) {
      MachineOptions options;
      options.personality = p;
      options.readProtected = readProtected;
      Build(options);
      ReadWatchingOpener opener(machine->Ports());
      PhaseContext ctx{ui, opener, machine->VirtualClock(), link, "sim"};
      ASSERT_EQ(ProgramMcu(ctx, TestImage(1000), "Write STM32...", 2), 0);
      EXPECT_EQ(opener.shortReads, 0u) << static_cast<int>(p) << " " << readProtected;
    }
  }
}

TEST_F(ProgramMcuTest, InvertedWiringIsFoundAndKeptForTheNextCall) {
  MachineOptions options;
  options.dtrWiring = sim::DtrWiring::Inverted;
  Build(options);
  const auto image = TestImage(1000);
  ASSERT_EQ(Run(image), 0);
  EXPECT_TRUE(link.dtrInverted);
  const auto resetsBefore = machine->ResetCount();
  ASSERT_EQ(Run(image), 0);
  EXPECT_TRUE(link.dtrInverted);
  ExpectFlashHolds(image);
  // The kept polarity syncs at once: the start-up pulse, one reset pulse, and the run reset.
  EXPECT_LE(machine->ResetCount() - resetsBefore, 4u);
}

TEST_F(ProgramMcuTest, ReadProtectionIsLiftedThenTheImageWritten) {
  MachineOptions options;
  options.readProtected = true;
  Build(options);
  const auto image = TestImage(5000);
  ASSERT_EQ(Run(image, "Write STM32...", 3), 0);
  EXPECT_EQ(ui.StatusHistory(2).front(), "Unprotect the Flash! Wait...");
  EXPECT_FALSE(machine->Bootloader().ReadProtected());
  ExpectFlashHolds(image);
  EXPECT_GT(machine->Now(), 3000 * sim::kNsPerMs);
}

struct FailureCase {
  const char* name;
  MachineOptions options;
  size_t length;
  std::string message;
  bool written;  // whether any of the image stayed in the flash (a vector table written in
                 // part has its page erased again)
};

bool AllErased(std::span<const uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0xFF; });
}

MachineOptions With(void (*change)(MachineOptions&)) {
  MachineOptions o;
  change(o);
  return o;
}

class Failures : public ProgramMcuTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(Failures, StopWithOneMessageAndResultOne) {
  Build(GetParam().options);
  const LinkState before = link;
  EXPECT_EQ(Run(TestImage(GetParam().length)), 1);
  EXPECT_EQ(ui.messages, std::vector<std::string>{GetParam().message});
  EXPECT_NE(ui.lines[1], "Write GD32...done!");
  EXPECT_NE(machine->GoAddress(), 0x08000000u);
  // Whatever was written, the vector table was not: the machine stays in its bootloader.
  EXPECT_TRUE(AllErased(machine->Flash().first(256)));
  EXPECT_EQ(!AllErased(machine->Flash().first(GetParam().length)), GetParam().written);
  if (GetParam().message.starts_with("Write failed")) {
    EXPECT_NE(ui.details[0].find("stay in its bootloader until the next Download"), std::string::npos)
        << ui.details[0];
  }
  if (GetParam().options.dead) {
    EXPECT_EQ(link.dtrInverted, before.dtrInverted);
    // The box says what was tried and that nothing answered.
    EXPECT_NE(ui.details[0].find("DTR normal and inverted"), std::string::npos) << ui.details[0];
    EXPECT_NE(ui.details[0].find("no byte came back"), std::string::npos) << ui.details[0];
  }
  // The port was closed on the way out: it opens again.
  EXPECT_TRUE(machine->Ports().Open("sim", PortPurpose::Bootloader, nullptr));
}

INSTANTIATE_TEST_SUITE_P(
    Stops, Failures,
    ::testing::Values(
        FailureCase{"DeadMachine", With([](MachineOptions& o) { o.dead = true; }), 1000,
                    "Please Check Machine Power On \n\nSerial Port Select\n", false},
        // The blocks go from 0x08000100 on, the vector table's last.
        FailureCase{"WriteRefusedFromBlock5",
                    With([](MachineOptions& o) { o.nackWriteFrom = 5; }), 4096,
                    "Write failed at 0x08000500", true},
        FailureCase{"VectorTableRefused",
                    With([](MachineOptions& o) { o.nackWriteFrom = 4; }), 1000,
                    "Write failed at 0x08000004", false},
        FailureCase{"StackPointerRefused",
                    With([](MachineOptions& o) { o.nackWriteFrom = 5; }), 1000,
                    "Write failed at 0x08000000", false},
        FailureCase{"FirstWriteRefused", With([](MachineOptions& o) { o.nackWriteFrom = 1; }),
                    64, "Write failed at 0x08000004", false},
        FailureCase{"SilentAfterGlobalErase",
                    With([](MachineOptions& o) { o.silentAfterErase = true; }), 1000,
                    "Erase failed\n", false},
        FailureCase{"SilentAfterPageErase",
                    With([](MachineOptions& o) {
                      o.silentAfterErase = true;
                      o.personality = Personality::Stm32V3;
                    }),
                    1000, "Erase failed\n", false},
        FailureCase{"SilentAfterMassErase",
                    With([](MachineOptions& o) {
                      o.silentAfterErase = true;
                      o.personality = Personality::Gd32F1;
                    }),
                    1000, "Erase failed\n", false}),
    [](const auto& p) { return std::string(p.param.name); });

// A refused block is sent again, and only that block: the blocks before it stay written
// once, and the ones after it follow.
TEST_F(ProgramMcuTest, ARefusedBlockAloneIsSentAgain) {
  struct Case {
    unsigned refused;  // the Write Memory refused once (1-based)
    size_t length;
  };
  for (const Case& c : {Case{1, 640}, Case{2, 640}, Case{3, 640}}) {
    MachineOptions options;
    options.nackWriteOnce = c.refused;
    Build(options);
    ui = {};
    const auto image = TestImage(c.length);
    ASSERT_EQ(Run(image), 0) << c.refused;
    ExpectFlashHolds(image);
    EXPECT_EQ(machine->Bootloader().WriteCommands(), 5u) << c.refused;  // four writes, one again
    EXPECT_TRUE(ui.messages.empty());
  }
}

TEST_F(ProgramMcuTest, StrayByteBeforeTheEraseAckIsSkipped) {
  for (Personality p : {Personality::Stm32F1, Personality::Gd32F1, Personality::Stm32V3}) {
    MachineOptions options;
    options.personality = p;
    options.strayByteBeforeAck = true;
    Build(options);
    const auto image = TestImage(3000);
    ASSERT_EQ(Run(image), 0);
    ExpectFlashHolds(image);
  }
}

// An STM32F407 of 1 MiB has twelve sectors (four of 16 KiB, one of 64 KiB, seven of 128
// KiB), and its bootloader erases by their numbers: the page list names the sectors the image
// covers by that map. An image larger than the flash is refused before anything is erased.
TEST_F(ProgramMcuTest, PageListFollowsTheF4SectorMap) {
  MachineOptions options;
  options.personality = Personality::Stm32V3;
  Build(options);
  for (size_t length : {100 * 1024, 200 * 1024, 1024 * 1024}) {
    ui = {};
    const auto image = TestImage(length);
    ASSERT_EQ(Run(image), 0) << length << ": " << (ui.messages.empty() ? "" : ui.messages[0]);
    ExpectFlashHolds(image);
  }
  ui = {};
  EXPECT_EQ(Run(TestImage(1024 * 1024 + 1)), 1);
  EXPECT_EQ(ui.messages, std::vector<std::string>{"The MCU image is 1048577 bytes; this STM32 has 1024 KiB of flash"});
  ExpectFlashHolds(TestImage(1024 * 1024));
}

// A UI that hears each gauge step, to stop or note the moment there.
class ProbingUi : public test::RecordingUi {
 public:
  std::function<void(int)> onProgress;
  void SetProgress(int percent) override {
    RecordingUi::SetProgress(percent);
    if (onProgress) onProgress(percent);
  }
};

// A write cut short anywhere (a stop, a power cut, an unplug) leaves the vector table erased,
// so that a reset finds no program to start, and the next write ends written. The moments
// come from a clean run (the simulated machine is deterministic). Line faults in the write
// are the fault matrix's.
TEST_F(ProgramMcuTest, CutShortAnywhereInTheWriteLeavesTheVectorTableErased) {
  const auto image = TestImage(40000);
  sim::SimTime at[2] = {0, 0};
  {
    Build({});
    ProbingUi probe;
    probe.onProgress = [&](int percent) {
      for (int i = 0; i < 2; ++i)
        if (percent >= (i == 0 ? 50 : 90) && at[i] == 0) at[i] = machine->Now();
    };
    PhaseContext ctx{probe, machine->Ports(), machine->VirtualClock(), link, "sim"};
    ASSERT_EQ(ProgramMcu(ctx, image, "Write STM32...", 2), 0);
  }
  enum class Cut { Stop, PowerCut, Unplug };
  struct Case {
    const char* name;
    Cut cut;
    int point;  // 0: half-way, 1: at 90 %
  };
  for (const Case& c : {Case{"stop at 50 %", Cut::Stop, 0}, Case{"stop at 90 %", Cut::Stop, 1},
                        Case{"power cut at 50 %", Cut::PowerCut, 0}, Case{"power cut at 90 %", Cut::PowerCut, 1},
                        Case{"unplug at 50 %", Cut::Unplug, 0}, Case{"unplug at 90 %", Cut::Unplug, 1}}) {
    SCOPED_TRACE(c.name);
    MachineOptions options;
    if (c.cut == Cut::PowerCut) options.powerCutAt = at[c.point], options.powerOffFor = 100 * sim::kNsPerMs;
    if (c.cut == Cut::Unplug) options.unplugAt = at[c.point];
    Build(options);
    StopRequest stop;
    ProbingUi probe;
    probe.onProgress = [&](int percent) {
      if (c.cut == Cut::Stop && percent >= (c.point == 0 ? 50 : 90)) stop.Request();
    };
    PhaseContext ctx{probe, machine->Ports(), machine->VirtualClock(), link, "sim", {}, nullptr, &stop};
    EXPECT_EQ(ProgramMcu(ctx, image, "Write STM32...", 2), 1);
    EXPECT_TRUE(AllErased(machine->Flash().first(256))) << "a reset would start a half program";
    EXPECT_FALSE(AllErased(machine->Flash().first(image.size())));
    if (!probe.messages.empty()) {
      EXPECT_NE(probe.details[0].find("bootloader until the next Download"), std::string::npos) << probe.details[0];
    }
    if (c.cut == Cut::Unplug) machine->PlugIn();
    ui = {};
    ASSERT_EQ(Run(image), 0) << (ui.messages.empty() ? "" : ui.messages[0]);
    ExpectFlashHolds(image);
  }
}

TEST_F(ProgramMcuTest, EmptyImageTouchesNothing) {
  Build({});
  EXPECT_EQ(Run({}), 1);
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(machine->Now(), 0u);  // the port was never opened
}

TEST_F(ProgramMcuTest, PortThatCannotBeOpenedNamesItself) {
  Build({});
  const std::string longName(300, 'N');
  for (const std::string& name : {std::string("COM3"), longName}) {
    ui = {};
    EXPECT_EQ(Run(TestImage(64), "Write STM32...", 2, name), 1);
    EXPECT_EQ(ui.messages, std::vector<std::string>{"Can't open " + name});
  }
  auto held = machine->Ports().Open("sim", PortPurpose::Bootloader, nullptr);
  ui = {};
  EXPECT_EQ(Run(TestImage(64)), 1);
  EXPECT_EQ(ui.messages, std::vector<std::string>{"Can't open sim"});
}

}  // namespace
}  // namespace q9
