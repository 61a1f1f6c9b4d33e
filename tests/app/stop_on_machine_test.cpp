// A stop requested in each phase of a Download into the simulated machine: the phase ends at
// its next safe point with "Stopped", no further phase runs, the port is closed, and the next
// Download into the same machine ends OK! with the machine holding both images.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/download_command.h"
#include "flashtool/flash_tool_image.h"
#include "sim/simulated_q9.h"
#include "tests/support/program_image.h"
#include "tests/support/pseudo_random.h"
#include "tests/support/recording_ui.h"

namespace q9 {
namespace {

using sim::BoardConfig;
using sim::BoardLayout;

// Requests the stop when the Download shows what the case waits for, looked at after every
// status change, gauge value and byte the host sends.
class StoppingUi : public test::RecordingUi {
 public:
  std::function<bool(const StoppingUi&)> when;
  StopRequest stop;
  size_t hostBytesSinceStatus = 0;

  void SetStatusLine(int line, const std::string& text) override {
    RecordingUi::SetStatusLine(line, text);
    hostBytesSinceStatus = 0;
    Check();
  }
  void SetProgress(int percent) override {
    RecordingUi::SetProgress(percent);
    Check();
  }
  void HostSent() {
    ++hostBytesSinceStatus;
    Check();
  }

 private:
  void Check() {
    if (when && !stop.Requested() && when(*this)) stop.Request();
  }
};

struct StopCase {
  const char* name;
  std::function<bool(const StoppingUi&)> when;
  DownloadPhase stoppedIn;
  int line;          // the stopped phase's line
  const char* text;  // and what it ends with
  bool verify = false;
};

bool Shows(const StoppingUi& ui, int line, const std::string& text) {
  return ui.lines[line - 1] == text;
}

class StopOnMachine : public ::testing::TestWithParam<StopCase> {
 protected:
  StopOnMachine() {
    BoardConfig board = BoardConfig::With(BoardLayout::FourChip, {1, 2, 3, 4});
    board.timing = sim::ChipTiming::Fast;
    sim::SimulatedQ9Options options;
    options.board = board;
    machine = std::make_unique<sim::SimulatedQ9>(options);
    mcuImage = test::AsProgram(test::PseudoRandomBytes(4096, 1));
    q9Image = test::PseudoRandomBytes(12 * 1024, 2);
    std::copy(mcuImage.begin(), mcuImage.end(), store.mcuImage.begin());
    std::copy(q9Image.begin(), q9Image.end(), store.q9Image.begin());
    store.McuLength = static_cast<uint32_t>(mcuImage.size());
    store.Q9Length = static_cast<uint32_t>(q9Image.size());
    store.loadedKind = LoadedKind::Stb;
  }

  DownloadOutcome Run(StoppingUi& on, bool verify) {
    machine->GetMachine().SetLineTap([&on](bool toHost, uint64_t, uint8_t, sim::SimTime) {
      if (!toHost) on.HostSent();
    });
    PhaseContext ctx{on, machine->Ports(), machine->VirtualClock(), link, "sim"};
    ctx.checks.verifyMcuImage = verify;
    ctx.stop = &on.stop;
    return RunDownload(store, ctx, FlashToolImage());
  }

  bool MachineHoldsBothImages() {
    const auto flash = machine->McuFlash();
    if (!std::equal(mcuImage.begin(), mcuImage.end(), flash.begin())) return false;
    for (unsigned position = 1; position <= 4; ++position)
      if (machine->ChipContents(position, q9Image.size()) != q9Image) return false;
    return true;
  }

  std::unique_ptr<sim::SimulatedQ9> machine;
  StoppingUi ui;
  LinkState link;
  ImageStore store;
  std::vector<uint8_t> mcuImage, q9Image;
};

TEST_P(StopOnMachine, EndsStoppedThenTheNextDownloadEndsOk) {
  const StopCase& c = GetParam();
  ui.when = c.when;
  const DownloadOutcome stopped = Run(ui, c.verify);
  ASSERT_TRUE(ui.stop.Requested()) << "the case's moment never came";
  EXPECT_EQ(stopped.verdict, Verdict::Stopped);
  EXPECT_EQ(stopped.stoppedIn, c.stoppedIn);
  EXPECT_EQ(ui.lines[c.line - 1], c.text);
  EXPECT_EQ(ui.lines[2], "Stopped");
  EXPECT_TRUE(ui.messages.empty()) << ui.messages.front();
  EXPECT_FALSE(machine->GetMachine().PortOpen());

  StoppingUi next;
  const DownloadOutcome again = Run(next, c.verify);
  EXPECT_TRUE(next.messages.empty()) << next.messages.front();
  EXPECT_EQ(again.verdict, Verdict::Ok);
  EXPECT_EQ(next.lines[2], "OK!");
  EXPECT_TRUE(MachineHoldsBothImages());
}

INSTANTIATE_TEST_SUITE_P(
    EachPhase, StopOnMachine,
    ::testing::Values(
        // Before the first phase: no port is opened at all.
        StopCase{"BeforeTheFirstPhase", [](auto&) { return true; }, DownloadPhase::FlashTool, 1,
                 ""},
        // The flash tool's blocks: after the erase, at the first block.
        StopCase{"FlashToolWrite", [](auto& ui) { return Shows(ui, 1, "Falsh tools..."); },
                 DownloadPhase::FlashTool, 1, "Falsh tools...Stopped"},
        StopCase{"FlashToolHalfWritten",
                 [](auto& ui) { return Shows(ui, 1, "Falsh tools...") && ui.progress >= 50; },
                 DownloadPhase::FlashTool, 1, "Falsh tools...Stopped"},
        // Written whole, not started: the line keeps its "done!".
        StopCase{"FlashToolWritten", [](auto& ui) { return Shows(ui, 1, "Falsh tools...done!"); },
                 DownloadPhase::FlashTool, 1, "Falsh tools...done!"},
        // Before the header: the flash tool gets no part of it.
        StopCase{"Q9Header", [](auto& ui) { return Shows(ui, 1, "Erase FLASH,wait..."); },
                 DownloadPhase::Q9Flash, 1, "Erase FLASH,wait...Stopped"},
        // With the header's last byte: in the wait for the erase.
        StopCase{"Q9EraseWait",
                 [](auto& ui) {
                   return Shows(ui, 1, "Erase FLASH,wait...") && ui.hostBytesSinceStatus >= 1024;
                 },
                 DownloadPhase::Q9Flash, 1, "Erase FLASH,wait...Stopped"},
        StopCase{"Q9Blocks",
                 [](auto& ui) { return Shows(ui, 1, "Write Q9 flash...") && ui.progress >= 50; },
                 DownloadPhase::Q9Flash, 1, "Write Q9 flash...Stopped"},
        // While the flash tool reads the chips back.
        StopCase{"Q9Verify", [](auto& ui) { return Shows(ui, 1, "Write Q9 flash,Verify..."); },
                 DownloadPhase::Q9Flash, 1, "Write Q9 flash,Verify...Stopped"},
        StopCase{"BetweenQ9AndMcu", [](auto& ui) { return Shows(ui, 2, "Wait..."); },
                 DownloadPhase::Mcu, 2, "Wait..."},
        // (The machine's bootloader, version 0x22, reads as a GD32.)
        StopCase{"McuWrite",
                 [](auto& ui) { return Shows(ui, 2, "Write GD32...") && ui.progress >= 50; },
                 DownloadPhase::Mcu, 2, "Write GD32...Stopped"},
        StopCase{"McuVerify",
                 [](auto& ui) {
                   return Shows(ui, 2, "Write GD32...verify...") && ui.progress >= 50;
                 },
                 DownloadPhase::Mcu, 2, "Write GD32...verify...Stopped", true},
        // Written and verified, not started.
        StopCase{"McuWritten", [](auto& ui) { return Shows(ui, 2, "Write GD32...done!"); },
                 DownloadPhase::Mcu, 2, "Write GD32...done!", true}),
    [](const auto& c) { return std::string(c.param.name); });

// A machine that never answers: the stop ends the six sync attempts at once, with no
// message, and the DTR polarity is as it was.
TEST(StopOnDeadMachine, EndsTheSyncAttemptsWithoutAMessage) {
  sim::SimulatedQ9Options options;
  options.machine.dead = true;
  sim::SimulatedQ9 machine(options);
  StoppingUi ui;
  LinkState link;
  ImageStore store;
  test::StartAsProgram(store.mcuImage.data());
  store.McuLength = 1024;
  store.loadedKind = LoadedKind::RawMcu;
  unsigned syncs = 0;
  machine.GetMachine().SetLineTap([&](bool toHost, uint64_t, uint8_t value, sim::SimTime) {
    if (!toHost && value == 0x7F && ++syncs == 2) ui.stop.Request();
  });
  PhaseContext ctx{ui, machine.Ports(), machine.VirtualClock(), link, "sim"};
  ctx.stop = &ui.stop;
  const DownloadOutcome outcome = RunDownload(store, ctx, {});
  EXPECT_EQ(outcome.verdict, Verdict::Stopped);
  EXPECT_EQ(outcome.stoppedIn, DownloadPhase::Mcu);
  EXPECT_EQ(syncs, 2u);
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_FALSE(link.dtrInverted);
  EXPECT_EQ(ui.lines[2], "Stopped");
}

}  // namespace
}  // namespace q9
