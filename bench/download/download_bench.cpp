// The two reference workloads of a Download on the simulated machine, with typical chip
// timings and a 1 ms USB adapter turnaround:
//   REF-A  a 64 KiB MCU image alone;
//   REF-B  a 64 KiB MCU image and a 1 MiB Q9 flash image on a nine-chip board with nine chips.
// Reported per run: the simulated time (how long the same Download takes on hardware), the
// line limit (the payload's bits at the two line speeds: 11 bits a byte at 256000 baud for
// the bootloader, 10 at 460800 for the flash tool) and their ratio; and the CPU time of the
// updater's side: the whole run's CPU time less what the emulated MCU took (the bootloader
// model and the simulated line, which are cheap, stay in it).
#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>
#include <string>

#include "app/download_command.h"
#include "ui/quiet_ui.h"
#include "flashtool/flash_tool_image.h"
#include "sim/emu/emulated_mcu.h"
#include "sim/machine/machine.h"

namespace {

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

void Fill(std::vector<uint8_t>& image, uint32_t length, uint32_t salt) {
  uint32_t x = salt;
  for (uint32_t i = 0; i < length; ++i) {
    x = x * 1664525u + 1013904223u;
    image[i] = static_cast<uint8_t>(x >> 24);
  }
}

double LineLimitSeconds(uint32_t bootloaderBytes, uint32_t flashToolBytes) {
  return bootloaderBytes * 11.0 / 256000.0 + flashToolBytes * 10.0 / 460800.0;
}

void RunReference(benchmark::State& state, uint32_t mcuLength, uint32_t q9Length) {
  auto store = std::make_unique<q9::ImageStore>();
  Fill(store->mcuImage, mcuLength, 1);
  Fill(store->q9Image, q9Length, 2);
  store->McuLength = mcuLength;
  store->Q9Length = q9Length;
  store->loadedKind = q9::LoadedKind::Stb;

  double simulated = 0, total = 0, emulator = 0;
  for (auto _ : state) {
    q9::sim::MachineOptions machineOptions;
    machineOptions.latencyMs = 1.0;
    q9::sim::BoardConfig board =
        q9::sim::BoardConfig::With(q9::sim::BoardLayout::NineChip, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    board.timing = q9::sim::ChipTiming::Typical;
    q9::sim::Machine machine(machineOptions);
    double emulatorRun = 0;
    machine.SetProgramFactory([&](std::span<uint8_t> flash) {
      return std::make_unique<TimedProgram>(std::make_unique<q9::sim::EmulatedMcu>(flash, board),
                                            emulatorRun);
    });
    q9::QuietUi ui;
    q9::LinkState link;
    q9::PhaseContext ctx{ui, machine.Ports(), machine.VirtualClock(), link, "sim"};
    const double start = ThreadCpuSeconds();
    const auto outcome = q9::RunDownload(*store, ctx, q9::FlashToolImage());
    total += ThreadCpuSeconds() - start;
    emulator += emulatorRun;
    if (outcome.verdict != q9::Verdict::Ok) {
      state.SkipWithError(("Download did not end OK: " + ui.lines[2] + " " + ui.lastMessage).c_str());
      break;
    }
    simulated = static_cast<double>(machine.Now()) / (1000.0 * q9::sim::kNsPerMs);
  }
  const double runs = static_cast<double>(state.iterations() ? state.iterations() : 1);
  state.counters["updater_cpu_s"] = (total - emulator) / runs;
  state.counters["emulator_cpu_s"] = emulator / runs;
  const uint32_t toolBytes = q9Length ? static_cast<uint32_t>(q9::FlashToolImage().size()) : 0;
  const double limit = LineLimitSeconds(mcuLength + toolBytes, (q9Length + 1023) & ~1023u);
  state.counters["simulated_s"] = simulated;
  state.counters["line_limit_s"] = limit;
  state.counters["simulated_per_limit"] = limit > 0 ? simulated / limit : 0;
}

void BM_RefA_Mcu64KiB(benchmark::State& state) { RunReference(state, 64 * 1024, 0); }
void BM_RefB_Mcu64KiB_Q9_1MiB_NineChips(benchmark::State& state) {
  RunReference(state, 64 * 1024, 1024 * 1024);
}

BENCHMARK(BM_RefA_Mcu64KiB)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RefB_Mcu64KiB_Q9_1MiB_NineChips)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
