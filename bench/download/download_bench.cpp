// The two reference workloads of a Download on the simulated machine, with typical chip
// timings and a 1 ms USB adapter turnaround:
//   REF-A  a 64 KiB MCU image alone (also with the read-back of --verify);
//   REF-B  a 64 KiB MCU image and a 1 MiB Q9 flash image on a nine-chip board with nine chips:
//          over the fast link behind each USB adapter the simulated line knows, with every
//          other 1 KiB block erased (0xFF) behind a 2 M adapter, with --protocol original, and
//          with chips at their datasheet maximum on both protocols (every chip checked
//          against the image afterwards).
// And each of them on eight simulated machines at once, each on a thread of its own, all
// writing from one store as `q9flash download` does with eight ports; reported per machine.
// On the fast link the flash tool is loaded into RAM and writes the MCU image too, as
// q9flash does; --protocol original is the original way throughout.
// Reported per run: the simulated time (how long the same Download takes on hardware), the
// floor (bench/download/line_floor.h) and their ratio; and the CPU time of the updater's
// side: the whole run's CPU time less what the emulated MCU took (the bootloader model and
// the simulated line, which are cheap, stay in it). After the runs, a table shows each
// workload phase by phase: its simulated time, its floor, their ratio, and the pauses the
// host sleeps through in it (reset pulses and settling times the hardware needs).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/download_command.h"
#include "app/download_phases.h"
#include "bench/download/line_floor.h"
#include "flashlink/download_q9_flash.h"
#include "flashlink/verify_judgement.h"
#include "ui/quiet_ui.h"
#include "flashtool/flash_tool_image.h"
#include "sim/emu/emulated_mcu.h"
#include "sim/machine/machine.h"
#include "sim/machine/usb_adapter.h"

namespace {

using q9::bench::PhaseFloor;

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Passes everything to the emulated MCU and adds up the CPU time spent in it.
class TimedProgram final : public q9::sim::McuProgram {
 public:
  TimedProgram(std::unique_ptr<q9::sim::McuProgram> inner, double& seconds)
      : inner_(std::move(inner)), seconds_(seconds) {}
  void Start(q9::sim::SimTime now, uint32_t vectorBase) override {
    Timed([&] { inner_->Start(now, vectorBase); });
  }
  void Stop() override { inner_->Stop(); }
  bool Running() const override { return inner_->Running(); }
  void ReceiveByte(const q9::sim::WireByte& byte) override {
    Timed([&] { inner_->ReceiveByte(byte); });
  }
  q9::sim::SimTime RunUntil(q9::sim::SimTime until, std::vector<q9::sim::WireByte>& out) override {
    q9::sim::SimTime reached = 0;
    Timed([&] { reached = inner_->RunUntil(until, out); });
    return reached;
  }
  void FlashChanged() override { Timed([&] { inner_->FlashChanged(); }); }

 private:
  template <typename F>
  void Timed(F f) {
    const double start = ThreadCpuSeconds();
    f();
    seconds_ += ThreadCpuSeconds() - start;
  }
  std::unique_ptr<q9::sim::McuProgram> inner_;
  double& seconds_;
};

// One phase of a Download: when it began and ended in simulated seconds, its floor, and
// the time the host slept in it.
struct Phase {
  std::string name;
  double start = 0;
  double end = 0;
  PhaseFloor floor;
  double pauses = 0;
};

// The MCU image written by the flash tool in RAM.
constexpr const char* kToolMcuPhase = "MCU image (tool)";

// What a Q9 flash phase's floor depends on: the image's blocks, and the line the flash tool
// got (known once the Download has run).
struct Q9Floors {
  uint32_t mcuLength = 0;
  uint32_t transferLength = 0;
  uint32_t dataBlocks = 0;
  uint32_t skipFrames = 0;
  double turnaround = 0;
};

// The floor of a Q9 flash phase, by its name, on the protocol and line the Download used.
PhaseFloor Q9Floor(const std::string& name, const Q9Floors& q9, const q9::DownloadFindings& found,
                   unsigned hostBitsPerChar) {
  if (found.flashToolProtocol == "fast") {
    const q9::bench::FastLine line{found.flashToolBaud, hostBitsPerChar, q9.turnaround};
    if (name == "connection") return q9::bench::FastConnectionFloor(line);
    if (name == "erase") return q9::bench::FastEraseFloor(line);
    if (name == "blocks") return q9::bench::FastBlocksFloor(line, q9.dataBlocks, q9.skipFrames);
    if (name == "verify report") return q9::bench::FastReportFloor(line);
    if (name == kToolMcuPhase) return q9::bench::FastMcuImageFloor(line, q9.mcuLength);
  } else {
    if (name == "connection") return q9::bench::ConnectionFloor(q9.turnaround);
    if (name == "erase") return q9::bench::EraseFloor(q9.turnaround);
    if (name == "blocks") return q9::bench::BlocksFloor(q9.transferLength, q9.turnaround);
    if (name == "verify report") return q9::bench::VerifyReportFloor(q9.turnaround);
  }
  return {};
}

// Where a Download's phases begin and end: the calls of the phases themselves, and within
// the Q9 flash download the status texts that mark its steps.
class PhaseLog {
 public:
  explicit PhaseLog(q9::sim::Machine& machine) : machine_(machine) {}
  double Now() const { return static_cast<double>(machine_.Now()) * 1e-9; }
  void Begin(const std::string& name, PhaseFloor floor) {
    if (!phases.empty() && phases.back().end == 0) phases.back().end = Now();
    phases.push_back({name, phases.empty() ? 0.0 : phases.back().end, 0, floor, 0});
  }
  void End() { phases.back().end = Now(); }
  void Slept(uint32_t ms) {
    if (!phases.empty()) phases.back().pauses += ms / 1000.0;
  }
  std::vector<Phase> phases;

 private:
  q9::sim::Machine& machine_;
};

// The virtual clock, noting every sleep of the host in the phase it falls in.
class PauseCountingClock : public q9::Clock {
 public:
  PauseCountingClock(q9::Clock& inner, PhaseLog& log) : inner_(inner), log_(log) {}
  void SleepMs(uint32_t ms) override {
    log_.Slept(ms);
    inner_.SleepMs(ms);
  }
  uint32_t TickMs() override { return inner_.TickMs(); }

 private:
  q9::Clock& inner_;
  PhaseLog& log_;
};

// The Q9 flash phases' floors are set once the Download has run (RunReference).
class PhaseUi : public q9::QuietUi {
 public:
  PhaseUi(PhaseLog& log, uint32_t mcuLength, double turnaround)
      : log_(log), mcuLength_(mcuLength), turnaround_(turnaround) {}
  void ReportProgress(const q9::ProgressEvent& event) override {
    if (event.step == lastStep_) return;
    lastStep_ = event.step;
    using Step = q9::ProgressStep;
    // The MCU image's read-back; Go and the reset to run that follow it are counted in it.
    if (event.step == Step::VerifyingMcu)
      log_.Begin("MCU read-back", q9::bench::ReadBackFloor(mcuLength_, turnaround_));
    if (!inQ9Phase) return;
    if (inToolPath && event.step == Step::ConnectingToTool)
      log_.Begin("connection", {});
    else if (inToolPath && event.step == Step::WritingMcu)
      log_.Begin(kToolMcuPhase, {});
    else if (event.step == Step::ErasingQ9)
      log_.Begin("erase", {});
    else if (event.step == Step::WritingQ9)
      log_.Begin("blocks", {});
    else if (event.step == Step::CheckingQ9)
      log_.Begin("verify report", {});
  }
  bool inQ9Phase = false;
  bool inToolPath = false;

 private:
  std::optional<q9::ProgressStep> lastStep_;
  PhaseLog& log_;
  uint32_t mcuLength_;
  double turnaround_;
};

class LoggedPhases final : public q9::DownloadPhases {
 public:
  LoggedPhases(PhaseLog& log, PhaseUi& ui, double turnaround)
      : log_(log), ui_(ui), turnaround_(turnaround) {}
  bool ReloadHexFile(q9::ImageStore& store, q9::Ui& ui) override {
    return inner_.ReloadHexFile(store, ui);
  }
  int ProgramMcu(q9::PhaseContext& ctx, std::span<const uint8_t> image, const std::string& text,
                 int statusLine) override {
    log_.Begin(statusLine == 1 ? "flash tool load" : "MCU image",
               q9::bench::BootloaderImageFloor(static_cast<uint32_t>(image.size()), turnaround_));
    const int result = inner_.ProgramMcu(ctx, image, text, statusLine);
    log_.End();
    // The pause before the flash tool is talked to belongs to the connection.
    if (statusLine == 1) log_.Begin("connection", {});
    return result;
  }
  bool DownloadQ9Flash(q9::PhaseContext& ctx, const q9::ImageStore& store,
                       int statusLine) override {
    ui_.inQ9Phase = true;
    const bool accepted = inner_.DownloadQ9Flash(ctx, store, statusLine);
    ui_.inQ9Phase = false;
    log_.End();
    return accepted;
  }

  q9::ToolDownload DownloadThroughTool(q9::PhaseContext& ctx, const q9::ImageStore& store,
                                       std::span<const uint8_t> mcuImage,
                                       const std::function<void(q9::ToolPart)>& partBegins) override {
    log_.Begin("flash tool load",
               q9::bench::RamLoadFloor(static_cast<uint32_t>(ctx.checks.ramFlashTool.size()), turnaround_));
    ui_.inQ9Phase = ui_.inToolPath = true;
    const q9::ToolDownload result = inner_.DownloadThroughTool(ctx, store, mcuImage, partBegins);
    ui_.inQ9Phase = ui_.inToolPath = false;
    log_.End();
    return result;
  }

 private:
  q9::MachinePhases inner_;
  PhaseLog& log_;
  PhaseUi& ui_;
  double turnaround_;
};

void Fill(std::vector<uint8_t>& image, uint32_t length, uint32_t salt) {
  uint32_t x = salt;
  for (uint32_t i = 0; i < length; ++i) {
    x = x * 1664525u + 1013904223u;
    image[i] = static_cast<uint8_t>(x >> 24);
  }
}

// The phase table of the last run of each workload, printed after all runs.
std::map<std::string, std::vector<Phase>>& PhaseTables() {
  static std::map<std::string, std::vector<Phase>> tables;
  return tables;
}

// The machine runs its programs in the emulated MCU on `board`, adding their CPU time to
// `seconds`.
void RunTimedEmulator(q9::sim::Machine& machine, const q9::sim::BoardConfig& board,
                      double& seconds) {
  machine.SetProgramFactory([&board, &seconds](std::span<uint8_t> flash, std::span<uint8_t> ram) {
    return std::make_unique<TimedProgram>(std::make_unique<q9::sim::EmulatedMcu>(flash, board, ram),
                                          seconds);
  });
}

// Every other 1 KiB block of the Q9 image erased, from the second on.
constexpr bool kHalfErased = true;

std::unique_ptr<q9::ImageStore> ReferenceStore(uint32_t mcuLength, uint32_t q9Length,
                                               bool halfErased = false) {
  auto store = std::make_unique<q9::ImageStore>();
  Fill(store->mcuImage, mcuLength, 1);
  // A program's vector table first: stack at the end of 20 KiB of RAM, reset just after it.
  constexpr uint8_t kVectors[8] = {0x00, 0x50, 0x00, 0x20, 0x09, 0x00, 0x00, 0x08};
  std::copy(std::begin(kVectors), std::end(kVectors), store->mcuImage.begin());
  Fill(store->q9Image, q9Length, 2);
  if (halfErased)
    for (uint32_t block = 1; block * 1024 < q9Length; block += 2)
      std::fill_n(store->q9Image.begin() + block * 1024, 1024, uint8_t{0xFF});
  store->McuLength = mcuLength;
  store->Q9Length = q9Length;
  store->loadedKind = q9::LoadedKind::Stb;
  return store;
}

q9::sim::BoardConfig ReferenceBoard(q9::sim::ChipTiming timing = q9::sim::ChipTiming::Typical) {
  q9::sim::BoardConfig board =
      q9::sim::BoardConfig::With(q9::sim::BoardLayout::NineChip, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  board.timing = timing;
  return board;
}

// One workload: the images, and the line, protocol and chips it runs with.
struct Workload {
  std::string name;
  uint32_t mcuLength = 64 * 1024;
  uint32_t q9Length = 0;
  bool verify = false;
  bool halfErased = false;
  q9::FlashToolProtocol protocol = q9::FlashToolProtocol::Fast;
  q9::sim::UsbAdapter adapter = q9::sim::UsbAdapter::Ideal;
  uint32_t maxBaud = 0;
  q9::sim::ChipTiming timing = q9::sim::ChipTiming::Typical;
  // The flash tool in RAM writes the MCU image too (as the front ends do on the fast link).
  bool ramTool = true;
};

Q9Floors FloorsOf(const q9::ImageStore& store, uint32_t transferLength, double turnaround) {
  Q9Floors q9;
  q9.transferLength = transferLength;
  q9.turnaround = turnaround;
  bool previousSkipped = false;
  for (uint32_t off = 0; off < transferLength; off += 1024) {
    const bool erased = std::all_of(store.q9Image.begin() + off, store.q9Image.begin() + off + 1024,
                                    [](uint8_t b) { return b == 0xFF; });
    if (!erased) ++q9.dataBlocks;
    else if (!previousSkipped) ++q9.skipFrames;
    previousSkipped = erased;
  }
  return q9;
}

// The bits a character of the host takes on the flash tool's line, as the adapter makes it.
unsigned HostBitsPerChar(q9::sim::UsbAdapter adapter, uint32_t baud) {
  const auto line = q9::sim::AdapterLine(adapter, {baud, 8, q9::Parity::None, 1});
  return line ? q9::sim::BitsPerChar(*line) : 10;
}

void RunReference(benchmark::State& state, const Workload& w) {
  auto store = ReferenceStore(w.mcuLength, w.q9Length, w.halfErased);
  const uint32_t transferLength = q9::TransferLength(*store);

  double simulated = 0, total = 0, emulator = 0, floor = 0;
  for (auto _ : state) {
    q9::sim::MachineOptions machineOptions;
    machineOptions.latencyMs = 1.0;
    machineOptions.adapter = w.adapter;
    const double turnaround = machineOptions.latencyMs / 1000.0;
    const q9::sim::BoardConfig board = ReferenceBoard(w.timing);
    q9::sim::Machine machine(machineOptions);
    double emulatorRun = 0;
    PhaseLog log(machine);
    PhaseUi ui(log, w.mcuLength, turnaround);
    PauseCountingClock clock(machine.VirtualClock(), log);
    LoggedPhases phases(log, ui, turnaround);
    q9::LinkState link;
    q9::DownloadFindings findings;
    q9::PhaseContext ctx{ui, machine.Ports(), clock, link, "sim"};
    ctx.checks.verifyMcuImage = w.verify;
    ctx.checks.protocol = w.protocol;
    ctx.checks.maxBaud = w.maxBaud;
    if (w.ramTool) ctx.checks.ramFlashTool = q9::FlashToolRamImage();
    ctx.findings = &findings;
    // The chips are looked at only after the Download: the program factory owns the MCU.
    q9::sim::EmulatedMcu* mcu = nullptr;
    machine.SetProgramFactory([&board, &emulatorRun, &mcu](std::span<uint8_t> flash, std::span<uint8_t> ram) {
      auto inner = std::make_unique<q9::sim::EmulatedMcu>(flash, board, ram);
      mcu = inner.get();
      return std::make_unique<TimedProgram>(std::move(inner), emulatorRun);
    });
    const double start = ThreadCpuSeconds();
    const auto outcome = q9::RunDownload(*store, ctx, q9::FlashToolImage(), phases);
    total += ThreadCpuSeconds() - start;
    emulator += emulatorRun;
    if (outcome.verdict != q9::Verdict::Ok) {
      state.SkipWithError(("Download did not end OK: " + ui.lines[2] + " " + ui.lastMessage).c_str());
      break;
    }
    for (unsigned p = 1; w.q9Length != 0 && p <= 9; ++p) {
      q9::sim::SpiNorChip* chip = mcu ? mcu->GetBoard().Chip(p) : nullptr;
      bool same = chip != nullptr;
      for (uint32_t i = 0; same && i < w.q9Length; ++i) same = chip->Peek(i) == store->q9Image[i];
      if (!same) {
        state.SkipWithError(("chip " + std::to_string(p) + " does not hold the image").c_str());
        return;
      }
    }
    Q9Floors q9 = FloorsOf(*store, transferLength, turnaround);
    q9.mcuLength = w.mcuLength;
    for (Phase& p : log.phases)
      if (p.floor.Total() == 0)
        p.floor = Q9Floor(p.name, q9, findings, HostBitsPerChar(w.adapter, findings.flashToolBaud));
    simulated = log.Now();
    floor = 0;
    for (const Phase& p : log.phases) floor += p.floor.Total();
    std::string title = w.name;
    if (!findings.flashToolProtocol.empty())
      title += " [" + findings.flashToolProtocol + " link at " + std::to_string(findings.flashToolBaud) + "]";
    title += w.timing == q9::sim::ChipTiming::Slow ? " (chips at their datasheet maximum, 1 ms turnaround)"
                                                   : " (typical chip timings, 1 ms turnaround)";
    PhaseTables()[title] = log.phases;
  }
  const double runs = static_cast<double>(state.iterations() ? state.iterations() : 1);
  state.counters["updater_cpu_s"] = (total - emulator) / runs;
  state.counters["emulator_cpu_s"] = emulator / runs;
  state.counters["simulated_s"] = simulated;
  state.counters["floor_s"] = floor;
  state.counters["simulated_per_floor"] = floor > 0 ? simulated / floor : 0;
}

void PrintPhaseTable(const std::string& name, const std::vector<Phase>& phases) {
  std::printf("\n%s\n", name.c_str());
  std::printf("%-16s %10s %10s %7s %10s\n", "phase", "time s", "floor s", "ratio", "pauses s");
  double time = 0, floor = 0, pauses = 0;
  for (const Phase& p : phases) {
    const double t = p.end - p.start, f = p.floor.Total();
    std::printf("%-16s %10.3f %10.3f %7.2f %10.3f\n", p.name.c_str(), t, f, f > 0 ? t / f : 0,
                p.pauses);
    time += t;
    floor += f;
    pauses += p.pauses;
  }
  std::printf("%-16s %10.3f %10.3f %7.2f %10.3f\n", "total", time, floor,
              floor > 0 ? time / floor : 0, pauses);
}

// One machine of several Downloaded at once, on the thread that calls it.
struct MachineRun {
  bool ok = false;
  double cpu = 0;        // the whole Download, on this thread
  double emulator = 0;   // of it, in the emulated MCU
  double simulated = 0;
};

MachineRun RunOneOfSeveral(const q9::ImageStore& store) {
  q9::sim::MachineOptions machineOptions;
  machineOptions.latencyMs = 1.0;
  const q9::sim::BoardConfig board = ReferenceBoard();
  q9::sim::Machine machine(machineOptions);
  MachineRun run;
  RunTimedEmulator(machine, board, run.emulator);
  q9::QuietUi ui;
  q9::LinkState link;
  q9::PhaseContext ctx{ui, machine.Ports(), machine.VirtualClock(), link, "sim"};
  q9::MachinePhases phases;
  const double start = ThreadCpuSeconds();
  const auto outcome = q9::RunDownloadOfLoadedSet(store, ctx, q9::FlashToolImage(), phases);
  run.cpu = ThreadCpuSeconds() - start;
  run.ok = outcome.verdict == q9::Verdict::Ok;
  run.simulated = static_cast<double>(machine.Now()) * 1e-9;
  return run;
}

void RunSeveralMachines(benchmark::State& state, int machines, uint32_t mcuLength,
                        uint32_t q9Length) {
  const auto store = ReferenceStore(mcuLength, q9Length);
  double updater = 0, emulator = 0, simulated = 0;
  for (auto _ : state) {
    std::vector<MachineRun> runs(static_cast<size_t>(machines));
    std::vector<std::thread> threads;
    for (auto& run : runs) threads.emplace_back([&run, &store] { run = RunOneOfSeveral(*store); });
    for (auto& thread : threads) thread.join();
    for (const MachineRun& run : runs) {
      if (!run.ok) {
        state.SkipWithError("a Download did not end OK");
        return;
      }
      updater += run.cpu - run.emulator;
      emulator += run.emulator;
      simulated = std::max(simulated, run.simulated);
    }
  }
  const double runs = static_cast<double>(state.iterations() ? state.iterations() : 1) * machines;
  state.counters["machines"] = machines;
  state.counters["updater_cpu_s_per_machine"] = updater / runs;
  state.counters["emulator_cpu_s_per_machine"] = emulator / runs;
  state.counters["simulated_s"] = simulated;
}

constexpr uint32_t kMcu = 64 * 1024;
constexpr uint32_t kQ9 = 1024 * 1024;
const std::string kRefB = "REF-B: 64 KiB MCU image + 1 MiB Q9 image, nine chips";
using q9::sim::UsbAdapter;

void BM_RefA_Mcu64KiB(benchmark::State& state) {
  RunReference(state, {.name = "REF-A: 64 KiB MCU image"});
}
void BM_RefA_Mcu64KiB_Verify(benchmark::State& state) {
  RunReference(state, {.name = "REF-A with --verify: 64 KiB MCU image read back", .verify = true});
}
void BM_RefA_EightMachines(benchmark::State& state) {
  RunSeveralMachines(state, 8, kMcu, 0);
}
void BM_RefB_EightMachines(benchmark::State& state) {
  RunSeveralMachines(state, 8, kMcu, kQ9);
}
void BM_RefB_Mcu64KiB_Q9_1MiB_NineChips(benchmark::State& state) {
  RunReference(state, {.name = kRefB, .q9Length = kQ9});
}
void BM_RefB_Original(benchmark::State& state) {
  RunReference(state, {.name = kRefB + ", --protocol original", .q9Length = kQ9,
                       .protocol = q9::FlashToolProtocol::Original});
}
// Each adapter as the simulated line makes its rates.
void BM_RefB_Adapter(benchmark::State& state, UsbAdapter adapter) {
  RunReference(state, {.name = kRefB + ", " + q9::sim::UsbAdapterName(adapter), .q9Length = kQ9,
                       .adapter = adapter});
}
// Half of the blocks erased, behind a 2 M adapter, and behind an FT232R kept to 2 M.
void BM_RefB_HalfErased(benchmark::State& state, UsbAdapter adapter, uint32_t maxBaud) {
  RunReference(state, {.name = kRefB + ", every other block 0xFF, " + q9::sim::UsbAdapterName(adapter) +
                                   (maxBaud ? " at --baud " + std::to_string(maxBaud) : ""),
                       .q9Length = kQ9, .halfErased = kHalfErased, .adapter = adapter, .maxBaud = maxBaud});
}
// Chips at their datasheet maximum for everything: slow, and every chip still the image.
void BM_RefB_SlowChips(benchmark::State& state, q9::FlashToolProtocol protocol) {
  const bool original = protocol == q9::FlashToolProtocol::Original;
  RunReference(state, {.name = kRefB + ", --sim-timing slow" + (original ? ", --protocol original" : ""),
                       .q9Length = kQ9, .protocol = protocol, .timing = q9::sim::ChipTiming::Slow});
}

BENCHMARK(BM_RefA_Mcu64KiB)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RefA_Mcu64KiB_Verify)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RefB_Mcu64KiB_Q9_1MiB_NineChips)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_RefB_Original)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_RefB_Adapter, ft232r, UsbAdapter::Ft232r)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_RefB_Adapter, ft232h, UsbAdapter::Ft232h)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_RefB_Adapter, cp2102, UsbAdapter::Cp2102)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_RefB_Adapter, cp2104, UsbAdapter::Cp2104)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_RefB_Adapter, ch340, UsbAdapter::Ch340)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_RefB_Adapter, pl2303, UsbAdapter::Pl2303)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_RefB_HalfErased, cp2104, UsbAdapter::Cp2104, 0u)
    ->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_RefB_HalfErased, ft232r_2M, UsbAdapter::Ft232r, 2'000'000u)
    ->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_RefB_SlowChips, fast, q9::FlashToolProtocol::Fast)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_RefB_SlowChips, original, q9::FlashToolProtocol::Original)
    ->Unit(benchmark::kSecond)->Iterations(1);
// Wall-clock time: the machines share the cores.
BENCHMARK(BM_RefA_EightMachines)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_RefB_EightMachines)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& [name, phases] : PhaseTables()) PrintPhaseTable(name, phases);
  return 0;
}
