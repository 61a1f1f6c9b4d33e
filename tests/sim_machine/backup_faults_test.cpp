// The Q9 flash read back, alone (read-q9) and as the copy a Download keeps before it erases,
// on the simulated machine running the real flash tool image: line faults, an adapter pulled
// out and a power cut in the middle of the read. The read then ends within its bound with a
// message and hands nothing on; a Download with a backup folder erases nothing and leaves no
// file; and the next Download, after the adapter is plugged in again or the machine switched
// on again, ends OK!.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/download_command.h"
#include "app/download_phases.h"
#include "flashlink/read_q9_flash.h"
#include "serial/mcu_identity.h"
#include "flashtool/flash_tool_image.h"
#include "sim/simulated_q9.h"
#include "tests/support/program_image.h"
#include "tests/support/pseudo_random.h"
#include "tests/support/recording_ui.h"
#include "tests/support/scratch_dir.h"

namespace q9 {
namespace {

using sim::SimTime;
using sim::kNsPerMs;

constexpr size_t kQ9Length = 6 * 1024;
constexpr uint32_t kReadLength = 64 * 1024;
constexpr unsigned kChips[] = {1, 2};

struct Images {
  explicit Images(uint32_t stream) {
    mcu = test::AsProgram(test::PseudoRandomBytes(600, stream));
    q9 = test::PseudoRandomBytes(kQ9Length, stream + 1);
    std::copy(mcu.begin(), mcu.end(), store->mcuImage.begin());
    std::copy(q9.begin(), q9.end(), store->q9Image.begin());
    store->McuLength = static_cast<uint32_t>(mcu.size());
    store->Q9Length = kQ9Length;
    store->loadedKind = LoadedKind::Stb;
  }
  std::vector<uint8_t> mcu, q9;
  std::unique_ptr<ImageStore> store = std::make_unique<ImageStore>();
};

class Bench {
 public:
  explicit Bench(sim::MachineOptions options = {}) : sim_(Options(std::move(options))) {}

  DownloadOutcome Download(const Images& images, test::RecordingUi& ui, const std::string& backupDir = {}) {
    PhaseContext ctx{ui, sim_.Ports(), sim_.VirtualClock(), link_, "sim"};
    ctx.checks.backupDir = backupDir;
    ctx.findings = &findings;
    return RunDownload(*images.store, ctx, FlashToolImage());
  }

  // As read-q9 does it: the flash tool, its start, the read.
  std::optional<Q9ReadBack> Read(test::RecordingUi& ui) {
    PhaseContext ctx{ui, sim_.Ports(), sim_.VirtualClock(), link_, "sim"};
    MachinePhases phases;
    if (phases.ProgramMcu(ctx, FlashToolImage(), "Falsh tools...", 1) != 0) return std::nullopt;
    ctx.clock.SleepMs(kFlashToolStartPauseMs);
    readStart = sim_.GetMachine().Now();
    auto read = ReadQ9Flash(ctx, kReadLength, 2);
    readEnd = sim_.GetMachine().Now();
    return read;
  }

  bool ChipsHold(const std::vector<uint8_t>& q9) {
    for (unsigned position : kChips)
      if (sim_.ChipContents(position, q9.size()) != q9) return false;
    return true;
  }

  sim::Machine& Machine() { return sim_.GetMachine(); }
  DownloadFindings findings;
  SimTime readStart = 0, readEnd = 0;

 private:
  static sim::SimulatedQ9Options Options(sim::MachineOptions machine) {
    sim::SimulatedQ9Options o;
    o.machine = std::move(machine);
    o.board = sim::BoardConfig::With(sim::BoardLayout::NineChip, {1, 2});
    o.board.timing = sim::ChipTiming::Fast;
    return o;
  }
  sim::SimulatedQ9 sim_;
  LinkState link_;
};

// A Ui that also tells when a status text is shown.
class WatchingUi : public test::RecordingUi {
 public:
  std::function<void(int, const std::string&)> onStatus;
  void SetStatusLine(int line, const std::string& text) override {
    RecordingUi::SetStatusLine(line, text);
    if (onStatus) onStatus(line, text);
  }
};

std::string Said(const test::RecordingUi& ui) {
  std::string text = ui.lines[0] + " | " + ui.lines[1] + " | " + ui.lines[2];
  for (const auto& m : ui.messages) text += " | " + m;
  return text;
}

// Where the read lies on a clean machine: the faults below go into its middle.
struct CleanRead {
  CleanRead() {
    Bench bench;
    const Images images(21);
    test::RecordingUi ui;
    EXPECT_EQ(bench.Download(images, ui).verdict, Verdict::Ok) << Said(ui);
    test::RecordingUi reading;
    const auto read = bench.Read(reading);
    EXPECT_TRUE(read) << Said(reading);
    if (read) {
      EXPECT_EQ(read->result.length, kReadLength);
      EXPECT_TRUE(std::equal(images.q9.begin(), images.q9.end(), read->result.image.begin()));
    }
    start = bench.readStart;
    end = bench.readEnd;
  }
  SimTime Middle() const { return start + (end - start) / 2; }
  SimTime start = 0, end = 0;
};

enum class Fault { Unplug, PowerCut };

sim::MachineOptions At(Fault fault, SimTime at) {
  sim::MachineOptions o;
  if (fault == Fault::Unplug) o.unplugAt = at;
  if (fault == Fault::PowerCut) o.powerCutAt = at;
  return o;
}

void Restore(Bench& bench, Fault fault) {
  if (fault == Fault::Unplug) bench.Machine().PlugIn();
  if (fault == Fault::PowerCut) bench.Machine().PowerOn();
}

TEST(ReadFaults, ACutReadEndsWithAMessageHandsNothingOnAndTheNextDownloadEndsOk) {
  if (FlashToolImage().empty()) GTEST_SKIP() << "no flash tool image";
  const CleanRead clean;
  ASSERT_GT(clean.end, clean.start);
  for (const Fault fault : {Fault::Unplug, Fault::PowerCut}) {
    SCOPED_TRACE(fault == Fault::Unplug ? "unplug" : "power cut");
    Bench bench(At(fault, clean.Middle()));
    const Images images(21);
    test::RecordingUi first;
    ASSERT_EQ(bench.Download(images, first).verdict, Verdict::Ok) << Said(first);
    test::RecordingUi reading;
    const auto read = bench.Read(reading);
    EXPECT_FALSE(read) << "a read cut short is no read";
    EXPECT_EQ(reading.messages.size(), 1u) << Said(reading);
    EXPECT_NE(reading.lines[1].find("ERROR!"), std::string::npos) << Said(reading);
    EXPECT_LT(bench.readEnd - bench.readStart, clean.end - clean.start + 30'000 * kNsPerMs);
    EXPECT_FALSE(bench.Machine().PortOpen());

    Restore(bench, fault);
    test::RecordingUi again;
    EXPECT_EQ(bench.Download(images, again).verdict, Verdict::Ok) << Said(again);
    EXPECT_TRUE(bench.ChipsHold(images.q9));
  }
}

// The copy before the erase: made whole, or not at all and nothing erased.
TEST(BackupFaults, NoCopyNoEraseAndTheNextDownloadEndsOk) {
  if (FlashToolImage().empty()) GTEST_SKIP() << "no flash tool image";
  const Images before(21), after(31);

  // Clean: the old image is in the folder, the new one on the chips.
  SimTime backupStart = 0, backupEnd = 0;
  {
    Bench bench;
    test::RecordingUi first;
    ASSERT_EQ(bench.Download(before, first).verdict, Verdict::Ok) << Said(first);
    const test::ScratchDir dir("q9-backup-clean");
    WatchingUi ui;
    ui.onStatus = [&](int line, const std::string& text) {
      if (line != 1) return;
      if (text.rfind("Back up Q9 flash...", 0) == 0 && backupStart == 0) backupStart = bench.Machine().Now();
      if (text.rfind("Erase FLASH", 0) == 0 && backupEnd == 0) backupEnd = bench.Machine().Now();
    };
    ASSERT_EQ(bench.Download(after, ui, dir.Path().string()).verdict, Verdict::Ok) << Said(ui);
    ASSERT_EQ(bench.findings.backupFiles.size(), 1u);
    const std::string file = bench.findings.backupFiles[0];
    ASSERT_TRUE(bench.findings.mcuUniqueId);
    EXPECT_EQ(std::filesystem::path(file).filename(), "q9-backup-" + UniqueIdText(*bench.findings.mcuUniqueId) + ".rom");
    EXPECT_EQ(std::filesystem::file_size(file), 8u * 1024) << "the erased range: two 4 KiB sectors";
    std::vector<uint8_t> saved(8 * 1024);
    std::FILE* in = std::fopen(file.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(std::fread(saved.data(), 1, saved.size(), in), saved.size());
    std::fclose(in);
    EXPECT_TRUE(std::equal(before.q9.begin(), before.q9.end(), saved.begin()));
    EXPECT_TRUE(bench.ChipsHold(after.q9));
  }
  ASSERT_GT(backupEnd, backupStart);

  for (const Fault fault : {Fault::Unplug, Fault::PowerCut}) {
    SCOPED_TRACE(fault == Fault::Unplug ? "unplug" : "power cut");
    Bench bench(At(fault, backupStart + (backupEnd - backupStart) / 2));
    test::RecordingUi first;
    ASSERT_EQ(bench.Download(before, first).verdict, Verdict::Ok) << Said(first);
    const test::ScratchDir dir("q9-backup-fault");
    test::RecordingUi ui;
    EXPECT_NE(bench.Download(after, ui, dir.Path().string()).verdict, Verdict::Ok) << Said(ui);
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path())) << "no file, not even a temporary one";
    EXPECT_TRUE(bench.ChipsHold(before.q9)) << "nothing is erased without its copy";

    Restore(bench, fault);
    test::RecordingUi again;
    EXPECT_EQ(bench.Download(after, again, dir.Path().string()).verdict, Verdict::Ok) << Said(again);
    EXPECT_TRUE(bench.ChipsHold(after.q9));
  }
}

}  // namespace
}  // namespace q9
