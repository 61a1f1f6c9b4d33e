// The Q9 flash read back (read-q9 alone, and the backup a Download makes before its erase)
// and the Download's erase, with one byte from the machine dropped, flipped or preceded by
// noise: at the probe's answer and at the start, header, payload and end of every frame the
// flash tool sends. Each read must recover as a Download does and hand on exactly what the
// chips hold; each Download must end OK! with the image on the chips.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/download_command.h"
#include "app/download_phases.h"
#include "wire/fast_link_protocol.h"
#include "flashlink/read_q9_flash.h"
#include "flashtool/flash_tool_image.h"
#include "sim/simulated_q9.h"
#include "tests/support/program_image.h"
#include "tests/support/pseudo_random.h"
#include "tests/support/recording_ui.h"
#include "tests/support/scratch_dir.h"

namespace q9 {
namespace {

using sim::LineFaultKind;
using sim::SimTime;
using sim::kNsPerMs;

constexpr uint32_t kBlock = 1024;
constexpr uint32_t kReadLength = 4 * kBlock;  // data, data, erased (a short answer), data
constexpr unsigned kChips[] = {1, 2};
// A fault costs a few of the host's resend waits, never the read's whole silence bound.
constexpr SimTime kFaultAllowance = 4'000 * kNsPerMs;

std::vector<uint8_t> ChipImage() {
  std::vector<uint8_t> bytes = test::PseudoRandomBytes(kReadLength, 41);
  std::fill_n(bytes.begin() + 2 * kBlock, kBlock, uint8_t{0xFF});
  return bytes;
}

std::string Said(const test::RecordingUi& ui) {
  std::string text = ui.lines[0] + " | " + ui.lines[1] + " | " + ui.lines[2];
  for (const auto& m : ui.messages) text += " | " + m;
  return text;
}

const char* KindName(LineFaultKind kind) {
  switch (kind) {
    case LineFaultKind::Drop: return "rx-drop";
    case LineFaultKind::Flip: return "rx-flip";
    case LineFaultKind::Garbage: return "rx-garbage";
  }
  return "?";
}

// One machine whose chips hold `held`, with the machine's bytes tapped.
class Bench {
 public:
  explicit Bench(std::vector<sim::LineFault> faults = {}, bool preload = true) : sim_(Options(std::move(faults))) {
    if (preload)
      for (unsigned position : kChips)
        for (uint32_t i = 0; i < held.size(); ++i) sim_.GetBoard().Chip(position)->Poke(i, held[i]);
    sim_.GetMachine().SetLineTap([this](bool toHost, uint64_t, uint8_t value, SimTime) {
      if (toHost) fromMachine.push_back(value);
    });
  }

  // As read-q9 does it: the flash tool, its start, the read.
  std::optional<Q9ReadBack> Read(test::RecordingUi& ui) {
    PhaseContext ctx{ui, sim_.Ports(), sim_.VirtualClock(), link_, "sim"};
    MachinePhases phases;
    if (phases.ProgramMcu(ctx, FlashToolImage(), "Falsh tools...", 1) != 0) return std::nullopt;
    ctx.clock.SleepMs(kFlashToolStartPauseMs);
    readFrom = fromMachine.size();
    const SimTime start = sim_.GetMachine().Now();
    auto read = ReadQ9Flash(ctx, kReadLength, 2);
    took = sim_.GetMachine().Now() - start;
    return read;
  }

  DownloadOutcome Download(ImageStore& store, test::RecordingUi& ui, const std::string& backupDir = {}) {
    PhaseContext ctx{ui, sim_.Ports(), sim_.VirtualClock(), link_, "sim"};
    ctx.checks.backupDir = backupDir;
    ctx.findings = &findings;
    const SimTime start = sim_.GetMachine().Now();
    const DownloadOutcome outcome = RunDownload(store, ctx, FlashToolImage());
    took = sim_.GetMachine().Now() - start;
    return outcome;
  }

  bool ChipsHold(const std::vector<uint8_t>& bytes) {
    for (unsigned position : kChips)
      if (sim_.ChipContents(position, bytes.size()) != bytes) return false;
    return true;
  }

  const std::vector<uint8_t> held = ChipImage();
  std::vector<uint8_t> fromMachine;
  size_t readFrom = 0;
  SimTime took = 0;
  DownloadFindings findings;

 private:
  static sim::SimulatedQ9Options Options(std::vector<sim::LineFault> faults) {
    sim::SimulatedQ9Options o;
    o.machine.lineFaults = std::move(faults);
    o.board = sim::BoardConfig::With(sim::BoardLayout::NineChip, {1, 2});
    o.board.timing = sim::ChipTiming::Fast;
    return o;
  }
  sim::SimulatedQ9 sim_;
  LinkState link_;
};

struct FrameAt {
  size_t at = 0;  // index of its first byte in the machine's stream
  uint8_t kind = 0;
  size_t size = 0;
};

// The flash tool's frames in the machine's stream from `from` on (their header and length
// checked; the clean run's CRCs hold).
std::vector<FrameAt> FramesIn(const std::vector<uint8_t>& stream, size_t from) {
  std::vector<FrameAt> frames;
  for (size_t i = from; i + fast::kHeaderSize <= stream.size();) {
    const size_t length = stream[i + 4] | size_t{stream[i + 5]} << 8;
    const bool header = stream[i] == fast::kSof && stream[i + 7] == fast::kSof2 &&
                        stream[i + 6] == static_cast<uint8_t>(stream[i + 1] ^ 0xFF) && length <= fast::kMaxPayload;
    const size_t size = fast::kHeaderSize + length + fast::kCrcSize;
    if (!header || i + size > stream.size()) {
      ++i;
      continue;
    }
    frames.push_back({i, stream[i + 1], size});
    i += size;
  }
  return frames;
}

// The bytes of a frame a fault is put on: its start, its kind, the header's last byte, the
// payload's first and middle byte, and its last byte (the CRC's).
std::set<size_t> PointsOf(const FrameAt& f) {
  std::set<size_t> points{f.at, f.at + 1, f.at + fast::kHeaderSize - 1, f.at + f.size - 1};
  if (f.size > fast::kHeaderSize + fast::kCrcSize) {
    points.insert(f.at + fast::kHeaderSize);
    points.insert(f.at + f.size / 2);
  }
  return points;
}

struct Case {
  LineFaultKind kind;
  size_t byte;
  std::string where;
};

std::vector<Case> CasesOver(const std::vector<size_t>& lone, const std::vector<FrameAt>& frames) {
  std::vector<Case> cases;
  for (const LineFaultKind kind : {LineFaultKind::Drop, LineFaultKind::Flip, LineFaultKind::Garbage}) {
    for (size_t byte : lone) cases.push_back({kind, byte, "a byte outside any frame"});
    for (const FrameAt& f : frames) {
      char kindText[16];
      std::snprintf(kindText, sizeof kindText, "0x%02X", f.kind);
      for (size_t byte : PointsOf(f))
        cases.push_back({kind, byte, "frame " + std::string(kindText) + " +" + std::to_string(byte - f.at)});
    }
  }
  return cases;
}

TEST(ReadLineFaults, EveryFaultOnTheMachinesAnswersIsRecoveredAndTheFileIsTheChips) {
  if (FlashToolImage().empty()) GTEST_SKIP() << "no flash tool image";
  Bench clean;
  test::RecordingUi cleanUi;
  const auto cleanRead = clean.Read(cleanUi);
  ASSERT_TRUE(cleanRead) << Said(cleanUi);
  ASSERT_EQ(cleanRead->result.image, clean.held);
  const SimTime cleanTook = clean.took;

  // The probe's answer, then the frames: the capability answer, the switch, the echo at the
  // new rate, the chips found, the blocks and the goodbye.
  ASSERT_LT(clean.readFrom, clean.fromMachine.size());
  const std::vector<FrameAt> frames = FramesIn(clean.fromMachine, clean.readFrom + 1);
  ASSERT_GE(frames.size(), 8u);
  for (const Case& c : CasesOver({clean.readFrom}, frames)) {
    SCOPED_TRACE(std::string(KindName(c.kind)) + "@" + std::to_string(c.byte) + ", " + c.where);
    Bench bench({{true, c.kind, c.byte}});
    test::RecordingUi ui;
    const auto read = bench.Read(ui);
    ASSERT_TRUE(read) << Said(ui);
    EXPECT_EQ(read->result.image, bench.held);
    EXPECT_EQ(read->result.differing, 0) << "no position reads otherwise";
    EXPECT_EQ(ui.messages.size(), 0u) << Said(ui);
    EXPECT_LT(bench.took, cleanTook + kFaultAllowance);
  }
}

struct Sets {
  Sets() {
    mcu = test::AsProgram(test::PseudoRandomBytes(600, 51));
    q9 = test::PseudoRandomBytes(kReadLength, 52);
    std::copy(mcu.begin(), mcu.end(), store->mcuImage.begin());
    std::copy(q9.begin(), q9.end(), store->q9Image.begin());
    store->McuLength = static_cast<uint32_t>(mcu.size());
    store->Q9Length = kReadLength;
    store->loadedKind = LoadedKind::Stb;
  }
  std::vector<uint8_t> mcu, q9;
  std::unique_ptr<ImageStore> store = std::make_unique<ImageStore>();
};

std::vector<uint8_t> FileBytes(const std::string& path) {
  std::vector<uint8_t> bytes(std::filesystem::file_size(path));
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (!in) return {};
  const size_t got = std::fread(bytes.data(), 1, bytes.size(), in);
  std::fclose(in);
  bytes.resize(got);
  return bytes;
}

// The Download's own frames up to its first block: the backup's read (its chips found and
// blocks), then the erase's answers (kBeginOk, kErased).
TEST(ReadLineFaults, TheBackupAndTheEraseAnswerRecoverAndTheDownloadEndsOk) {
  if (FlashToolImage().empty()) GTEST_SKIP() << "no flash tool image";
  const Sets set;
  Bench clean;
  test::RecordingUi cleanUi;
  const test::ScratchDir cleanDir("q9-read-faults-clean");
  ASSERT_EQ(clean.Download(*set.store, cleanUi, cleanDir.Path().string()).verdict, Verdict::Ok) << Said(cleanUi);
  const SimTime cleanTook = clean.took;
  std::vector<FrameAt> frames;
  for (const FrameAt& f : FramesIn(clean.fromMachine, 0)) {
    const bool backup = f.kind == fast::kChipsFound || f.kind == fast::kReadData || f.kind == fast::kReadBlank;
    if (backup || f.kind == fast::kBeginOk || f.kind == fast::kErased) frames.push_back(f);
  }
  ASSERT_EQ(frames.size(), 1u + 4u + 2u) << "chips found, four blocks, the erase's two answers";

  for (const Case& c : CasesOver({}, frames)) {
    SCOPED_TRACE(std::string(KindName(c.kind)) + "@" + std::to_string(c.byte) + ", " + c.where);
    Bench bench({{true, c.kind, c.byte}});
    const test::ScratchDir dir("q9-read-faults");
    test::RecordingUi ui;
    EXPECT_EQ(bench.Download(*set.store, ui, dir.Path().string()).verdict, Verdict::Ok) << Said(ui);
    EXPECT_TRUE(bench.ChipsHold(set.q9));
    ASSERT_EQ(bench.findings.backupFiles.size(), 1u) << Said(ui);
    EXPECT_EQ(FileBytes(bench.findings.backupFiles[0]), bench.held);
    EXPECT_LT(bench.took, cleanTook + kFaultAllowance);
  }
}

}  // namespace
}  // namespace q9
