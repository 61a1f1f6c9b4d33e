// The two reference workloads of a Download on the simulated machine, with typical chip
// timings and a 1 ms USB adapter turnaround:
//   REF-A  a 64 KiB MCU image alone (also with the read-back of --verify);
//   REF-B  a 64 KiB MCU image and a 1 MiB Q9 flash image on a nine-chip board with nine chips.
// And each of them on eight simulated machines at once, each on a thread of its own, all
// writing from one store as `q9flash download` does with eight ports; reported per machine.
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

class PhaseUi : public q9::QuietUi {
 public:
  PhaseUi(PhaseLog& log, uint32_t mcuLength, uint32_t transferLength, double turnaround)
      : log_(log), mcuLength_(mcuLength), transferLength_(transferLength),
        turnaround_(turnaround) {}
  void SetStatusLine(int line, const std::string& text) override {
    QuietUi::SetStatusLine(line, text);
    // The MCU image's read-back; Go and the reset to run that follow it are counted in it.
    if (line == 2 && text.ends_with("verify..."))
      log_.Begin("MCU read-back", q9::bench::ReadBackFloor(mcuLength_, turnaround_));
    if (!inQ9Phase) return;
    if (text == "Erase FLASH,wait...")
      log_.Begin("erase", q9::bench::EraseFloor(turnaround_));
    else if (text == "Write Q9 flash...")
      log_.Begin("blocks", q9::bench::BlocksFloor(transferLength_, turnaround_));
    else if (text == q9::kVerifyText)
      log_.Begin("verify report", q9::bench::VerifyReportFloor(turnaround_));
  }
  bool inQ9Phase = false;

 private:
  PhaseLog& log_;
  uint32_t mcuLength_;
  uint32_t transferLength_;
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
    if (statusLine == 1) log_.Begin("connection", q9::bench::ConnectionFloor(turnaround_));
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

std::unique_ptr<q9::ImageStore> ReferenceStore(uint32_t mcuLength, uint32_t q9Length) {
  auto store = std::make_unique<q9::ImageStore>();
  Fill(store->mcuImage, mcuLength, 1);
  // A program's vector table first: stack at the end of 20 KiB of RAM, reset just after it.
  constexpr uint8_t kVectors[8] = {0x00, 0x50, 0x00, 0x20, 0x09, 0x00, 0x00, 0x08};
  std::copy(std::begin(kVectors), std::end(kVectors), store->mcuImage.begin());
  Fill(store->q9Image, q9Length, 2);
  store->McuLength = mcuLength;
  store->Q9Length = q9Length;
  store->loadedKind = q9::LoadedKind::Stb;
  return store;
}

q9::sim::BoardConfig ReferenceBoard() {
  q9::sim::BoardConfig board =
      q9::sim::BoardConfig::With(q9::sim::BoardLayout::NineChip, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  board.timing = q9::sim::ChipTiming::Typical;
  return board;
}

void RunReference(benchmark::State& state, const std::string& name, uint32_t mcuLength,
                  uint32_t q9Length, bool verify = false) {
  auto store = ReferenceStore(mcuLength, q9Length);
  const uint32_t transferLength = q9::TransferLength(*store);

  double simulated = 0, total = 0, emulator = 0, floor = 0;
  for (auto _ : state) {
    q9::sim::MachineOptions machineOptions;
    machineOptions.latencyMs = 1.0;
    const double turnaround = machineOptions.latencyMs / 1000.0;
    const q9::sim::BoardConfig board = ReferenceBoard();
    q9::sim::Machine machine(machineOptions);
    double emulatorRun = 0;
    RunTimedEmulator(machine, board, emulatorRun);
    PhaseLog log(machine);
    PhaseUi ui(log, mcuLength, transferLength, turnaround);
    PauseCountingClock clock(machine.VirtualClock(), log);
    LoggedPhases phases(log, ui, turnaround);
    q9::LinkState link;
    q9::PhaseContext ctx{ui, machine.Ports(), clock, link, "sim"};
    ctx.checks.verifyMcuImage = verify;
    const double start = ThreadCpuSeconds();
    const auto outcome = q9::RunDownload(*store, ctx, q9::FlashToolImage(), phases);
    total += ThreadCpuSeconds() - start;
    emulator += emulatorRun;
    if (outcome.verdict != q9::Verdict::Ok) {
      state.SkipWithError(("Download did not end OK: " + ui.lines[2] + " " + ui.lastMessage).c_str());
      break;
    }
    simulated = log.Now();
    floor = 0;
    for (const Phase& p : log.phases) floor += p.floor.Total();
    PhaseTables()[name] = log.phases;
  }
  const double runs = static_cast<double>(state.iterations() ? state.iterations() : 1);
  state.counters["updater_cpu_s"] = (total - emulator) / runs;
  state.counters["emulator_cpu_s"] = emulator / runs;
  state.counters["simulated_s"] = simulated;
  state.counters["floor_s"] = floor;
  state.counters["simulated_per_floor"] = floor > 0 ? simulated / floor : 0;
}

void PrintPhaseTable(const std::string& name, const std::vector<Phase>& phases) {
  std::printf("\n%s (typical chip timings, 1 ms turnaround)\n", name.c_str());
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

void BM_RefA_Mcu64KiB(benchmark::State& state) {
  RunReference(state, "REF-A: 64 KiB MCU image", 64 * 1024, 0);
}
void BM_RefA_Mcu64KiB_Verify(benchmark::State& state) {
  RunReference(state, "REF-A with --verify: 64 KiB MCU image read back", 64 * 1024, 0, true);
}
void BM_RefA_EightMachines(benchmark::State& state) {
  RunSeveralMachines(state, 8, 64 * 1024, 0);
}
void BM_RefB_EightMachines(benchmark::State& state) {
  RunSeveralMachines(state, 8, 64 * 1024, 1024 * 1024);
}
void BM_RefB_Mcu64KiB_Q9_1MiB_NineChips(benchmark::State& state) {
  RunReference(state, "REF-B: 64 KiB MCU image + 1 MiB Q9 image, nine chips", 64 * 1024,
               1024 * 1024);
}

BENCHMARK(BM_RefA_Mcu64KiB)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RefA_Mcu64KiB_Verify)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RefB_Mcu64KiB_Q9_1MiB_NineChips)->Unit(benchmark::kSecond)->Iterations(1);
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
