// The fault matrix: a whole Download on the simulated machine, with one fault in one phase,
// for every phase and every kind of fault. Every cell must end within its bound, with the
// port closed and a message that says what went wrong, and never with "OK!" unless the chips
// and the MCU flash hold their images. A second Download on the same machine, after the
// adapter is plugged in again or the machine switched on again, must end with "OK!".
//
// Where each phase lies on the line comes from a Download without faults: the bytes the
// host writes (by the calls that write them) and the bytes the machine sends, with their
// moments. A line fault takes a byte of the phase (for a phase in which the host sends
// nothing, the last byte it sent before); the unplug and the power cut take a moment in it.
// The flash tool's phases run on each of its protocols: the original one (probe, header,
// blocks, sums) and the fast link (query, rate switch, confirmation, framed and skipped
// blocks, report); the bootloader's phases run with the fast link, as a Download does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/download_command.h"
#include "wire/fast_link_protocol.h"
#include "flashtool/flash_tool_image.h"
#include "sim/simulated_q9.h"
#include "tests/support/forwarding_port.h"
#include "tests/support/program_image.h"
#include "tests/support/pseudo_random.h"
#include "tests/support/recording_ui.h"

namespace q9 {
namespace {

using sim::SimTime;
using sim::kNsPerMs;

constexpr size_t kMcuLength = 600;   // three Write Memory blocks
constexpr size_t kQ9Length = 3500;   // four Q9 blocks, the third all 0xFF (skipped on the fast link)
constexpr size_t kErasedBlock = 2;
constexpr unsigned kChips[] = {1, 2};
// A fault costs at most a few of the host's waits: six sync attempts, the 10 s erase wait,
// the flash tool's answer limits. A Download that takes longer than this past the clean one
// is waiting on something it should have given up.
constexpr SimTime kFaultAllowance = 30'000 * kNsPerMs;

sim::SimulatedQ9Options MachineWith(sim::MachineOptions options) {
  sim::SimulatedQ9Options o;
  o.machine = std::move(options);
  o.board = sim::BoardConfig::With(sim::BoardLayout::NineChip, {1, 2});
  o.board.timing = sim::ChipTiming::Fast;
  return o;
}

// What went over the line in a Download: the host's writes, call by call, and the machine's
// bytes, each with its index in its stream.
struct LineLog {
  struct Write {
    uint64_t index;
    std::vector<uint8_t> bytes;
    SimTime at;
    uint32_t baud;
  };
  struct Byte {
    uint64_t index;
    uint8_t value;
    SimTime end;
  };
  std::vector<Write> writes;
  std::vector<Byte> fromMachine;
};

class LoggingPort : public test::ForwardingPort {
 public:
  LoggingPort(std::unique_ptr<SerialPort> port, sim::Machine& machine, LineLog& log)
      : ForwardingPort(*port), port_(std::move(port)), machine_(machine), log_(log) {}
  bool SetLineSettings(const LineSettings& s) override {
    baud_ = s.baud;
    return ForwardingPort::SetLineSettings(s);
  }
  size_t Write(const uint8_t* buf, size_t n) override {
    log_.writes.push_back({machine_.BytesFromHost(), {buf, buf + n}, machine_.Now(), baud_});
    return ForwardingPort::Write(buf, n);
  }

 private:
  std::unique_ptr<SerialPort> port_;
  sim::Machine& machine_;
  LineLog& log_;
  uint32_t baud_ = 0;
};

class LoggingOpener : public PortOpener {
 public:
  LoggingOpener(sim::SimulatedQ9& sim, LineLog& log) : sim_(sim), log_(log) {}
  std::unique_ptr<SerialPort> Open(const std::string& name, PortPurpose purpose, OpenError* error) override {
    auto port = sim_.Ports().Open(name, purpose, error);
    if (!port) return nullptr;
    return std::make_unique<LoggingPort>(std::move(port), sim_.GetMachine(), log_);
  }

 private:
  sim::SimulatedQ9& sim_;
  LineLog& log_;
};

struct Images {
  Images() {
    mcu = test::AsProgram(test::PseudoRandomBytes(kMcuLength, 11));
    q9 = test::PseudoRandomBytes(kQ9Length, 12);
    std::fill_n(q9.begin() + kErasedBlock * 1024, 1024, uint8_t{0xFF});
    std::copy(mcu.begin(), mcu.end(), store->mcuImage.begin());
    std::copy(q9.begin(), q9.end(), store->q9Image.begin());
    store->McuLength = kMcuLength;
    store->Q9Length = kQ9Length;
    store->loadedKind = LoadedKind::Stb;
  }
  std::vector<uint8_t> mcu, q9;
  std::unique_ptr<ImageStore> store = std::make_unique<ImageStore>();
};

// One machine and the Downloads run on it.
class Bench {
 public:
  explicit Bench(sim::MachineOptions options) : sim_(MachineWith(std::move(options))) {
    sim_.GetMachine().SetLineTap([this](bool toHost, uint64_t index, uint8_t value, SimTime end) {
      if (toHost) log.fromMachine.push_back({index, value, end});
    });
  }

  DownloadOutcome Download(Images& images, test::RecordingUi& ui, FlashToolProtocol protocol,
                           DownloadFindings* findings = nullptr) {
    LoggingOpener opener(sim_, log);
    PhaseContext ctx{ui, opener, sim_.VirtualClock(), link_, "sim"};
    ctx.checks.protocol = protocol;
    ctx.findings = findings;
    const SimTime start = sim_.GetMachine().Now();
    const DownloadOutcome outcome = RunDownload(*images.store, ctx, FlashToolImage());
    took = sim_.GetMachine().Now() - start;
    return outcome;
  }

  // Whether every fitted chip and the MCU flash hold their images.
  bool HoldsImages(const Images& images) {
    for (unsigned position : kChips)
      if (sim_.ChipContents(position, images.q9.size()) != images.q9) return false;
    const auto flash = sim_.McuFlash();
    return std::equal(images.mcu.begin(), images.mcu.end(), flash.begin());
  }

  // What a reset would start: nothing (the stack pointer's word erased) or a whole program,
  // the MCU image or the flash tool, never a part of one.
  bool StartsNoHalfProgram(const Images& images) {
    const auto flash = sim_.McuFlash();
    auto holds = [&](std::span<const uint8_t> image) { return std::equal(image.begin(), image.end(), flash.begin()); };
    const bool noStack = std::all_of(flash.begin(), flash.begin() + 4, [](uint8_t b) { return b == 0xFF; });
    return noStack || holds(images.mcu) || holds(FlashToolImage());
  }

  sim::Machine& Machine() { return sim_.GetMachine(); }
  sim::Board& Board() { return sim_.GetBoard(); }
  LineLog log;
  SimTime took = 0;

 private:
  sim::SimulatedQ9 sim_;
  LinkState link_;
};

// Where a phase lies: a byte of each stream, and a moment.
struct FaultPoint {
  uint64_t hostByte = 0;
  uint64_t machineByte = 0;
  SimTime at = 0;
};

// Finds the phases in the log of a clean Download.
class PhaseFinder {
 public:
  explicit PhaseFinder(const LineLog& log) : log_(log) {}

  size_t Find(size_t from, std::vector<uint8_t> bytes, uint32_t baud = 0) const {
    for (size_t i = from; i < log_.writes.size(); ++i)
      if (log_.writes[i].bytes == bytes && (baud == 0 || log_.writes[i].baud == baud)) return i;
    ADD_FAILURE() << "no such write after " << from;
    return log_.writes.size() - 1;
  }
  const LineLog::Write& At(size_t i) const { return log_.writes.at(i); }
  // The first byte the machine sent after the host's write `i` (its answer).
  uint64_t AnswerTo(size_t i) const { return ByteAfter(At(i).at).index; }
  const LineLog::Byte& ByteAfter(SimTime t, int value = -1) const {
    for (const auto& b : log_.fromMachine)
      if (b.end > t && (value < 0 || b.value == value)) return b;
    ADD_FAILURE() << "no answer";
    return log_.fromMachine.back();
  }
  // Write Memory number `k` (from 0) from the write `from` on: the data frame's write.
  size_t WriteFrame(size_t from, int k) const {
    size_t w = Find(from, {0x31, 0xCE});
    for (int i = 0; i < k; ++i) w = Find(w + 1, {0x31, 0xCE});
    return w + 2;
  }
  FaultPoint InWrite(size_t frame) const {
    return {At(frame).index + 10, AnswerTo(frame), At(frame).at + 5 * kNsPerMs};
  }

  FaultPoint Sync() const {
    const size_t s = Find(0, {0x7F});
    return {At(s).index, AnswerTo(s), At(s).at};
  }
  FaultPoint Probe() const {
    const size_t p = Find(0, {0x02, 0xFD});
    return {At(p).index, AnswerTo(p), At(p).at};
  }
  FaultPoint Erase() const {
    const size_t e = Find(0, {0x43, 0xBC});
    return {At(e).index, AnswerTo(e + 1), At(e + 1).at + 20 * kNsPerMs};  // the erase takes 40 ms
  }
  FaultPoint WriteBlock() const { return InWrite(WriteFrame(0, 1)); }
  FaultPoint Go() const {
    const size_t g = Find(0, {0x21, 0xDE});
    return {At(g).index, AnswerTo(g), At(g).at};
  }
  size_t ToolProbe() const { return Find(Find(0, {0x21, 0xDE}), {0xE5}, 460800); }
  FaultPoint FlashToolProbe() const {
    const size_t p = ToolProbe();
    return {At(p).index, AnswerTo(p), At(p).at};
  }
  size_t HeaderStart() const { return Find(ToolProbe(), {0xC7}) + 1; }
  FaultPoint Header() const {
    const size_t h = HeaderStart();
    // A byte of the length field; the answer the header waited for (DownloadReady).
    return {At(h).index + 6, AnswerTo(h - 1), At(h + 512).at};
  }
  FaultPoint EraseWait() const {
    const size_t last = HeaderStart() + 1023;
    const auto& done = ByteAfter(At(last).at, 0x87);
    return {At(last).index, done.index, (At(last).at + done.end) / 2};
  }
  size_t Q9Block(int k) const { return HeaderStart() + 1024 + static_cast<size_t>(k); }
  FaultPoint Q9Block1() const {
    const size_t b = Q9Block(1);
    return {At(b).index + 100, AnswerTo(b), At(b).at + 10 * kNsPerMs};
  }
  FaultPoint VerifyReport() const {
    const size_t last = Q9Block(2);
    const auto& lastDone = ByteAfter(At(last).at, 0xE9);
    const auto& report = ByteAfter(lastDone.end, 0x88);
    return {At(last).index + 1023, report.index + 1, (lastDone.end + report.end) / 2};
  }
  FaultPoint FinalMcuWrite() const {
    const size_t sync = Find(Find(0, {0x21, 0xDE}) + 1, {0x7F});
    return InWrite(WriteFrame(sync, 1));
  }

  // The fast link. A frame of the machine's, by its kind: the index of its first byte.
  const LineLog::Byte& MachineFrame(SimTime after, uint8_t kind) const {
    const auto& bytes = log_.fromMachine;
    for (size_t i = 0; i + 7 < bytes.size(); ++i)
      if (bytes[i].end > after && bytes[i].value == fast::kSof && bytes[i + 1].value == kind &&
          bytes[i + 6].value == static_cast<uint8_t>(kind ^ 0xFF))
        return bytes[i];
    ADD_FAILURE() << "no frame of kind " << int(kind);
    return bytes.back();
  }
  // The host's write that is (or, after the sync bytes, holds) a frame of `kind`. Searched for
  // from the flash tool's start on: the tool's own image, written before, may hold the bytes.
  size_t HostFrame(uint8_t kind, int sequence = -1) const {
    for (size_t i = Find(0, {0x21, 0xDE}); i < log_.writes.size(); ++i) {
      const auto& b = log_.writes[i].bytes;
      for (size_t at = 0; at + 8 <= b.size() && at <= 4; ++at)
        if (b[at] == fast::kSof && b[at + 1] == kind && (sequence < 0 || b[at + 2] == sequence)) return i;
    }
    ADD_FAILURE() << "no host frame of kind " << int(kind);
    return log_.writes.size() - 1;
  }
  FaultPoint FastFrame(uint8_t kind, uint64_t into, uint8_t answer, int sequence = -1) const {
    const size_t w = HostFrame(kind, sequence);
    return {At(w).index + into, MachineFrame(At(w).at, answer).index + 9, At(w).at};
  }
  FaultPoint Query() const { return FastFrame(fast::kQuery, 3, fast::kAnswer); }
  FaultPoint Switch() const { return FastFrame(fast::kSwitch, 9, fast::kSwitchOk); }
  FaultPoint Confirm() const { return FastFrame(fast::kConfirm, 4 + 12, fast::kEcho); }
  FaultPoint Begin() const {
    FaultPoint p = FastFrame(fast::kBegin, 9, fast::kBeginOk);
    p.at += 20 * kNsPerMs;  // in its erase
    return p;
  }
  FaultPoint FramedBlock1() const {
    FaultPoint p = FastFrame(fast::kData, 100, fast::kAck, 1);
    p.at += 2 * kNsPerMs;
    return p;
  }
  FaultPoint Skip() const { return FastFrame(fast::kSkip, 9, fast::kAck, kErasedBlock); }
  FaultPoint Report() const {
    const size_t w = HostFrame(fast::kEnd);
    const auto& report = MachineFrame(At(w).at, fast::kReport);
    return {At(w).index + 9, report.index + 20, (At(w).at + report.end) / 2};
  }

 private:
  const LineLog& log_;
};

enum class Kind { Drop, Flip, Garbage, RxDrop, RxFlip, RxGarbage, Unplug, PowerCut };
constexpr Kind kKinds[] = {Kind::Drop,   Kind::Flip,   Kind::Garbage, Kind::RxDrop,
                           Kind::RxFlip, Kind::RxGarbage, Kind::Unplug, Kind::PowerCut};
const char* Name(Kind k) {
  switch (k) {
    case Kind::Drop: return "drop";
    case Kind::Flip: return "flip";
    case Kind::Garbage: return "garbage";
    case Kind::RxDrop: return "rx-drop";
    case Kind::RxFlip: return "rx-flip";
    case Kind::RxGarbage: return "rx-garbage";
    case Kind::Unplug: return "unplug";
    case Kind::PowerCut: return "power cut";
  }
  return "?";
}

sim::MachineOptions FaultAt(Kind kind, const FaultPoint& p) {
  sim::MachineOptions o;
  auto line = [&](bool toHost, sim::LineFaultKind k) {
    o.lineFaults = {{toHost, k, toHost ? p.machineByte : p.hostByte}};
  };
  switch (kind) {
    case Kind::Drop: line(false, sim::LineFaultKind::Drop); break;
    case Kind::Flip: line(false, sim::LineFaultKind::Flip); break;
    case Kind::Garbage: line(false, sim::LineFaultKind::Garbage); break;
    case Kind::RxDrop: line(true, sim::LineFaultKind::Drop); break;
    case Kind::RxFlip: line(true, sim::LineFaultKind::Flip); break;
    case Kind::RxGarbage: line(true, sim::LineFaultKind::Garbage); break;
    case Kind::Unplug: o.unplugAt = p.at; break;
    case Kind::PowerCut: o.powerCutAt = p.at; break;
  }
  return o;
}

// The clean Download, once per test program and protocol: its duration and where its phases lie.
struct Reference {
  explicit Reference(FlashToolProtocol protocol) {
    Images images;
    Bench bench({});
    test::RecordingUi ui;
    verdict = bench.Download(images, ui, protocol).verdict;
    held = bench.HoldsImages(images);
    took = bench.took;
    log = bench.log;
  }
  Verdict verdict = Verdict::None;
  bool held = false;
  SimTime took = 0;
  LineLog log;
};
const Reference& Clean(FlashToolProtocol protocol) {
  static const Reference fast(FlashToolProtocol::Fast);
  static const Reference original(FlashToolProtocol::Original);
  return protocol == FlashToolProtocol::Fast ? fast : original;
}

// One row of the matrix: a phase, where it lies, and the verdict each kind of fault leads to,
// one letter per kind in the order of kKinds: O "OK!", E "ERROR!", S stopped by a message
// before the verdict.
struct Phase {
  const char* name;
  FaultPoint (PhaseFinder::*point)() const;
  const char* verdicts;
  FlashToolProtocol protocol = FlashToolProtocol::Fast;
};

char Letter(Verdict v) { return v == Verdict::Ok ? 'O' : v == Verdict::Error ? 'E' : 'S'; }

class FaultMatrix : public ::testing::TestWithParam<Phase> {};

std::string Outcome(Verdict v, const test::RecordingUi& ui) {
  std::string text = v == Verdict::Ok ? "OK!" : v == Verdict::Error ? "ERROR!" : "stopped";
  for (const auto& m : ui.messages) text += " | " + m.substr(0, m.find('\n'));
  if (v == Verdict::Error && ui.messages.empty()) text += " | " + ui.lines[0];
  return text;
}

TEST_P(FaultMatrix, EveryFaultEndsClearlyAndASecondDownloadRecovers) {
  if (FlashToolImage().empty()) GTEST_SKIP() << "no flash tool image";
  const FlashToolProtocol protocol = GetParam().protocol;
  const Reference& clean = Clean(protocol);
  ASSERT_EQ(clean.verdict, Verdict::Ok);
  ASSERT_TRUE(clean.held);
  const FaultPoint point = (PhaseFinder(clean.log).*GetParam().point)();
  ASSERT_EQ(std::string(GetParam().verdicts).size(), std::size(kKinds));
  for (size_t column = 0; column < std::size(kKinds); ++column) {
    const Kind kind = kKinds[column];
    const std::string cell = std::string(GetParam().name) + " x " + Name(kind);
    SCOPED_TRACE(cell);
    Images images;
    Bench bench(FaultAt(kind, point));
    test::RecordingUi ui;
    const DownloadOutcome outcome = bench.Download(images, ui, protocol);
    std::printf("  %-18s %-11s %s (%.1f s)\n", GetParam().name, Name(kind), Outcome(outcome.verdict, ui).c_str(),
                static_cast<double>(bench.took) / 1e9);
    EXPECT_EQ(Letter(outcome.verdict), GetParam().verdicts[column]) << Outcome(outcome.verdict, ui);
    EXPECT_LE(bench.took, clean.took + kFaultAllowance);
    EXPECT_FALSE(bench.Machine().PortOpen());
    if (outcome.verdict == Verdict::Ok) {
      EXPECT_TRUE(bench.HoldsImages(images)) << "OK! without the images in place";
      EXPECT_TRUE(ui.messages.empty());
    } else {
      // A message box, or the Q9 flash's own verdict on status line 1.
      const bool said = !ui.messages.empty() ||
                        (outcome.verdict == Verdict::Error && ui.lines[0].find("ERROR!") != std::string::npos);
      EXPECT_TRUE(said) << Outcome(outcome.verdict, ui);
      for (const auto& m : ui.messages) EXPECT_FALSE(m.empty());
    }
    EXPECT_TRUE(bench.StartsNoHalfProgram(images));
    EXPECT_EQ(bench.Board().UnmodelledCommands(), 0u);
    EXPECT_EQ(bench.Board().SetupViolations(), 0u);
    EXPECT_EQ(bench.Board().BusContentions(), 0u);

    // The technician plugs the adapter in again or switches the machine on, and tries again.
    if (kind == Kind::Unplug) bench.Machine().PlugIn();
    if (kind == Kind::PowerCut) bench.Machine().PowerOn();
    test::RecordingUi again;
    const DownloadOutcome second = bench.Download(images, again, protocol);
    EXPECT_EQ(second.verdict, Verdict::Ok) << Outcome(second.verdict, again);
    EXPECT_TRUE(bench.HoldsImages(images));
    EXPECT_FALSE(bench.Machine().PortOpen());
  }
}

// A flash tool whose answer to the query is lost is served by the original protocol, to the
// end.
TEST(FastLinkFallback, LostAnswerToTheQueryEndsOkOnTheOriginalProtocol) {
  if (FlashToolImage().empty()) GTEST_SKIP() << "no flash tool image";
  const FaultPoint answer = PhaseFinder(Clean(FlashToolProtocol::Fast).log).Query();
  Images images;
  Bench bench(FaultAt(Kind::RxDrop, answer));
  test::RecordingUi ui;
  DownloadFindings findings;
  EXPECT_EQ(bench.Download(images, ui, FlashToolProtocol::Fast, &findings).verdict, Verdict::Ok)
      << Outcome(Verdict::None, ui);
  EXPECT_EQ(findings.flashToolProtocol, "original");
  EXPECT_TRUE(findings.chipSumsReported);
  EXPECT_TRUE(bench.HoldsImages(images));
}

// The matrix. Columns: drop, flip, garbage, rx-drop, rx-flip, rx-garbage, unplug, power cut.
// On the fast link a damaged query leaves the flash tool to the original protocol, a failed
// switch or confirmation to the next rate (or the base rate), and a damaged frame, or its
// lost answer, is sent again: each ends OK!.
constexpr auto kOriginal = FlashToolProtocol::Original;
INSTANTIATE_TEST_SUITE_P(
    Phases, FaultMatrix,
    ::testing::Values(Phase{"Sync", &PhaseFinder::Sync, "OOOOOOSS"},
                      Phase{"Probe", &PhaseFinder::Probe, "OOOOOOSS"},
                      Phase{"Erase", &PhaseFinder::Erase, "SSSSSOSS"},
                      Phase{"WriteBlock1", &PhaseFinder::WriteBlock, "SOSOOOSS"},
                      Phase{"Go", &PhaseFinder::Go, "SSSSSSSS"},
                      Phase{"FlashToolProbe", &PhaseFinder::FlashToolProbe, "EEOEEESS", kOriginal},
                      Phase{"Header", &PhaseFinder::Header, "EEEEEOSS", kOriginal},
                      Phase{"EraseWait", &PhaseFinder::EraseWait, "EOEEEOSS", kOriginal},
                      Phase{"Q9Block1", &PhaseFinder::Q9Block1, "EEEEEOSS", kOriginal},
                      Phase{"VerifyReport", &PhaseFinder::VerifyReport, "EEEEEESS", kOriginal},
                      Phase{"Query", &PhaseFinder::Query, "OOOOOOSS"},
                      Phase{"Switch", &PhaseFinder::Switch, "OOOOOOSS"},
                      Phase{"Confirm", &PhaseFinder::Confirm, "OOOOOOSS"},
                      Phase{"BeginAndErase", &PhaseFinder::Begin, "OOOOOOSS"},
                      Phase{"FramedBlock1", &PhaseFinder::FramedBlock1, "OOOOOOSS"},
                      Phase{"Skip", &PhaseFinder::Skip, "OOOOOOSS"},
                      Phase{"Report", &PhaseFinder::Report, "OOOOOOSS"},
                      Phase{"FinalMcuWrite", &PhaseFinder::FinalMcuWrite, "SOSOOOSS"}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace q9
