// The Q9 flash read back (q9flash read-q9) on the simulated machine: REF-B's 1 MiB Q9 image
// on a nine-chip board with nine chips, typical chip timings, a 1 ms USB adapter turnaround,
// read behind a 2 M adapter (ft232r) and a 921600 one (cp2102), with random data and with
// every other 1 KiB block erased. Reported: the simulated time of the read alone (the flash
// tool's load before it is left out), the line's floor (every answer frame on the line at
// the rate the link settled on, the host's requests overlapping them) and their ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/download_command.h"
#include "app/download_phases.h"
#include "flashlink/read_q9_flash.h"
#include "flashtool/flash_tool_image.h"
#include "sim/machine/usb_adapter.h"
#include "sim/mcu_program.h"
#include "sim/simulated_q9.h"
#include "ui/quiet_ui.h"

namespace {

constexpr uint32_t kLength = 1024 * 1024;
constexpr uint32_t kBlock = 1024;

std::vector<uint8_t> Image(bool halfErased) {
  std::vector<uint8_t> image(kLength);
  uint32_t x = 2;
  for (auto& b : image) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(x >> 24);
  }
  if (halfErased)
    for (uint32_t block = 1; block * kBlock < kLength; block += 2)
      std::fill_n(image.begin() + block * kBlock, kBlock, uint8_t{0xFF});
  return image;
}

void ReadBack(benchmark::State& state, q9::sim::UsbAdapter adapter, bool halfErased) {
  const std::vector<uint8_t> image = Image(halfErased);
  double simulated = 0, floor = 0;
  uint32_t baud = 0;
  for (auto _ : state) {
    q9::sim::SimulatedQ9Options options;
    options.machine.latencyMs = 1.0;
    options.machine.adapter = adapter;
    options.board = q9::sim::BoardConfig::With(q9::sim::BoardLayout::NineChip, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    options.board.timing = q9::sim::ChipTiming::Typical;
    q9::sim::SimulatedQ9 machine(options);
    for (unsigned p = 1; p <= 9; ++p)
      for (uint32_t i = 0; i < kLength; ++i) machine.GetBoard().Chip(p)->Poke(i, image[i]);

    q9::QuietUi ui;
    q9::LinkState link;
    q9::DownloadFindings findings;
    q9::PhaseContext ctx{ui, machine.Ports(), machine.VirtualClock(), link, "sim"};
    ctx.findings = &findings;
    q9::MachinePhases phases;
    if (phases.ProgramMcu(ctx, q9::FlashToolImage(), "Falsh tools...", 1) != 0) {
      state.SkipWithError("the flash tool did not load");
      return;
    }
    ctx.clock.SleepMs(q9::kFlashToolStartPauseMs);
    const q9::sim::SimTime start = machine.GetMachine().Now();
    const auto read = q9::ReadQ9Flash(ctx, kLength, 2);
    simulated = static_cast<double>(machine.GetMachine().Now() - start) / 1e9;
    if (!read || read->result.image != image) {
      state.SkipWithError("the read did not bring the image back");
      return;
    }
    baud = findings.flashToolBaud;
    // A block comes back as a frame of 1 KiB, an erased one as a frame of its header and CRC.
    const auto line = q9::sim::AdapterLine(adapter, {baud, 8, q9::Parity::None, 1});
    const double byteSeconds = (line ? q9::sim::BitsPerChar(*line) : 10) / static_cast<double>(baud);
    double bytes = 0;
    for (uint32_t off = 0; off < kLength; off += kBlock) {
      const bool erased = std::all_of(image.begin() + off, image.begin() + off + kBlock, [](uint8_t b) { return b == 0xFF; });
      bytes += 8 + 4 + (erased ? 0 : kBlock);
    }
    floor = bytes * byteSeconds;
  }
  state.counters["simulated_s"] = simulated;
  state.counters["floor_s"] = floor;
  state.counters["ratio"] = floor > 0 ? simulated / floor : 0;
  state.counters["baud"] = baud;
}

using q9::sim::UsbAdapter;
BENCHMARK_CAPTURE(ReadBack, ft232r_random, UsbAdapter::Ft232r, false)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(ReadBack, ft232r_half_erased, UsbAdapter::Ft232r, true)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(ReadBack, cp2102_random, UsbAdapter::Cp2102, false)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
