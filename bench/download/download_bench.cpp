// The two reference workloads of a Download on the simulated machine, with typical chip
// timings and a 1 ms USB adapter turnaround:
//   REF-A  a 64 KiB MCU image alone;
//   REF-B  a 64 KiB MCU image and a 1 MiB Q9 flash image on a nine-chip board with nine chips.
// Reported per run: the simulated time (how long the same Download takes on hardware), the
// line limit (the payload's bits at the two line speeds: 11 bits a byte at 256000 baud for
// the bootloader, 10 at 460800 for the flash tool) and their ratio. The benchmark's own CPU
// time is the updater's plus the emulated machine's.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "app/download_command.h"
#include "app/ui.h"
#include "flashtool/flash_tool_image.h"
#include "sim/simulated_q9.h"

namespace {

class SilentUi : public q9::Ui {
 public:
  void SetStatusLine(int line, const std::string& text) override {
    if (line == 3) verdict = text;
  }
  void SetProgress(int) override {}
  void ShowMessage(const std::string& text) override { message = text; }
  void SetFileLabel(int, const std::string&) override {}
  void ProcessMessages() override {}
  std::string verdict, message;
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

  double simulated = 0;
  for (auto _ : state) {
    q9::sim::SimulatedQ9Options options;
    options.machine.latencyMs = 1.0;
    options.board.timing = q9::sim::ChipTiming::Typical;
    q9::sim::SimulatedQ9 machine(options);
    SilentUi ui;
    q9::LinkState link;
    q9::PhaseContext ctx{ui, machine.Ports(), machine.VirtualClock(), link, "sim"};
    const auto outcome = q9::RunDownload(*store, ctx, q9::FlashToolImage());
    if (outcome.verdict != q9::Verdict::Ok) {
      state.SkipWithError(("Download did not end OK: " + ui.verdict + " " + ui.message).c_str());
      break;
    }
    simulated = machine.SimulatedSeconds();
  }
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
