// How fast the emulated board runs the flash tool: a 1 MiB transfer to nine chips, with
// chips at datasheet-typical timings and with chips that never keep the tool waiting.
// Reports emulated instructions and virtual seconds per real second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <stdexcept>

#include "flashtool/flash_tool_image.h"
#include "sim/emu/emulated_mcu.h"
#include "tests/emu/flash_tool_host.h"

namespace q9::sim {
namespace {

void NineChipTransfer(benchmark::State& state) {
  const auto timing = state.range(0) ? ChipTiming::Typical : ChipTiming::Fast;
  const size_t size = static_cast<size_t>(state.range(1)) * 1024;
  std::vector<uint8_t> image(size);
  uint32_t x = 1;
  for (auto& b : image) b = static_cast<uint8_t>((x = x * 1664525u + 1013904223u) >> 24);

  double instructions = 0, virtualSeconds = 0, realSeconds = 0, cpuSeconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    BoardConfig board = BoardConfig::With(BoardLayout::NineChip, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    board.timing = timing;
    std::vector<uint8_t> flash(64 * 1024, 0xFF);
    const auto tool = FlashToolImage();
    std::copy(tool.begin(), tool.end(), flash.begin());
    EmulatedMcu mcu(flash, board);
    mcu.Start(0, EmulatedMcu::kFlashBase);
    test::WireHost wire(mcu);
    // Erasing 1 MiB sector by sector on nine chips at typical timing takes minutes.
    test::FlashToolHost host(wire, 1'000'000 * kNsPerMs);
    state.ResumeTiming();

    const auto begin = std::chrono::steady_clock::now();
    const std::clock_t cpuBegin = std::clock();
    wire.Idle(500 * kNsPerMs);  // start-up
    const auto outcome = host.Transfer(image);
    const auto end = std::chrono::steady_clock::now();
    cpuSeconds += static_cast<double>(std::clock() - cpuBegin) / CLOCKS_PER_SEC;
    if (!outcome.sums) {
      state.SkipWithError("the transfer did not complete");
      return;
    }
    instructions += static_cast<double>(mcu.Instructions());
    virtualSeconds += static_cast<double>(wire.Now()) / 1e9;
    realSeconds += std::chrono::duration<double>(end - begin).count();
  }
  // Per second of wall time, and per second of this process's CPU time (the machine may
  // be shared, which stretches wall time but not CPU time).
  state.counters["instructions_per_s"] = instructions / realSeconds;
  state.counters["virtual_s_per_s"] = virtualSeconds / realSeconds;
  state.counters["instructions_per_cpu_s"] = instructions / cpuSeconds;
  state.counters["virtual_s_per_cpu_s"] = virtualSeconds / cpuSeconds;
  state.counters["virtual_s"] = virtualSeconds / static_cast<double>(state.iterations());
  state.counters["instructions"] = instructions / static_cast<double>(state.iterations());
}
BENCHMARK(NineChipTransfer)
    ->ArgNames({"typical", "KiB"})
    ->Args({0, 1024})
    ->Args({1, 1024})
    ->Args({0, 128})
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

}  // namespace
}  // namespace q9::sim
