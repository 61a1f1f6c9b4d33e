// Programming a 64 KiB image on the STM32F1 machine with a 1 ms and a 16 ms adapter
// turnaround: the simulated time such a run takes on hardware, beside its floor
// (bench/download/line_floor.h), and the host time the simulation itself needs.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/download/line_floor.h"
#include "ui/quiet_ui.h"
#include "serial/program_mcu.h"
#include "sim/machine/machine.h"

namespace {

void ProgramMcu64KiB(benchmark::State& state) {
  const size_t length = 64 * 1024;
  const auto latencyMs = static_cast<double>(state.range(0));
  std::vector<uint8_t> image(length);
  for (size_t i = 0; i < length; ++i) image[i] = static_cast<uint8_t>(i * 13 + 5);
  double simulatedSeconds = 0;
  for (auto _ : state) {
    q9::sim::MachineOptions options;
    options.personality = q9::sim::Personality::Stm32F1;
    options.latencyMs = latencyMs;
    q9::sim::Machine machine(options);
    q9::QuietUi ui;
    q9::LinkState link;
    q9::PhaseContext ctx{ui, machine.Ports(), machine.VirtualClock(), link, "sim"};
    const int result = q9::ProgramMcu(ctx, image, "Write STM32...", 2);
    if (result != 0 || ui.messages != 0) state.SkipWithError("programming failed");
    simulatedSeconds = static_cast<double>(machine.Now()) / 1e9;
  }
  state.counters["simulated_s"] = simulatedSeconds;
  const double floor =
      q9::bench::BootloaderImageFloor(static_cast<uint32_t>(length), latencyMs / 1000.0).Total();
  state.counters["floor_s"] = floor;
  state.counters["simulated_per_floor"] = simulatedSeconds / floor;
}
BENCHMARK(ProgramMcu64KiB)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
