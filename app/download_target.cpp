#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "app/download_target.h"
#include "images/whole_file_writer.h"
#include "serial/opener_wrapper.h"
#include "serial/system_port.h"
#ifdef Q9_WITH_SIM
#include "sim/simulated_q9.h"
#endif

namespace q9 {
namespace {

std::string ChipFileName(unsigned position) { return "chip-" + std::to_string(position) + ".bin"; }

}  // namespace

std::vector<std::string> SimulationDumpFiles(const std::string& dumpDir) {
  const std::filesystem::path dir(dumpDir);
  std::vector<std::string> files{(dir / "mcu-flash.bin").string()};
  for (unsigned position = 1; position <= 9; ++position) files.push_back((dir / ChipFileName(position)).string());
  return files;
}

namespace {

class SystemTarget : public DownloadTarget {
 public:
  PortOpener& Ports() override { return recording_; }
  Clock& TargetClock() override { return *clock_; }
  OpenError LastOpenError() const override { return recording_.LastError(); }
  bool PortWasOpened() const override { return recording_.Opened(); }

 private:
  std::unique_ptr<PortOpener> opener_ = MakeSystemPortOpener();
  std::unique_ptr<Clock> clock_ = MakeSystemClock();
  WatchingOpener recording_{*opener_};
};

#ifdef Q9_WITH_SIM
sim::MachineOptions MachineOptionsFrom(const SimulationOptions& o) {
  sim::MachineOptions m;
  m.personality = o.mcu == "gd32"      ? sim::Personality::Gd32F1
                  : o.mcu == "stm32v3" ? sim::Personality::Stm32V3
                                       : sim::Personality::Stm32F1;
  m.dtrWiring = o.dtr == "inverted" ? sim::DtrWiring::Inverted : sim::DtrWiring::Normal;
  m.readProtected = o.readProtected;
  m.dead = o.dead;
  m.nackWriteFrom = o.nackWrite;
  m.nackWriteOnce = o.nackWriteOnce;
  m.latencyMs = o.latencyMs;
  sim::ParseUsbAdapter(o.adapter, m.adapter, nullptr);
  // The texts were checked when the command line was read.
  for (const auto& text : o.lineFaults) {
    sim::LineFault fault;
    if (sim::ParseLineFault(text, fault, nullptr)) m.lineFaults.push_back(fault);
  }
  if (sim::UniqueIdBytes id{}; !o.uniqueId.empty() && sim::ParseUniqueId(o.uniqueId, id, nullptr))
    m.uniqueId = id;
  if (!o.visits.empty()) sim::ParseUnitVisits(o.visits, m.visits, nullptr);
  sim::SimTime at = 0;
  if (!o.unplug.empty() && sim::ParseSimSeconds(o.unplug, at, nullptr)) m.unplugAt = at;
  std::optional<sim::SimTime> offFor;
  if (!o.powerCut.empty() && sim::ParsePowerCut(o.powerCut, at, offFor, nullptr)) {
    m.powerCutAt = at;
    m.powerOffFor = offFor;
  }
  return m;
}

bool BoardFrom(const SimulationOptions& o, sim::BoardConfig& board, std::string* error) {
  if (!sim::ApplyBoardLayout(board, o.board, error)) return false;
  if (!o.chips.empty() && !sim::ApplyFittedChips(board, o.chips, error)) return false;
  for (const auto& fault : o.chipFaults)
    if (!sim::ApplyChipFault(board, fault, error)) return false;
  if (!sim::ApplyChipTiming(board, o.timing, error)) return false;
  board.crystal = o.crystal != "no";
  return true;
}

// Each dumped file is whole or absent; `written` collects the names of those written.
bool DumpFile(const std::filesystem::path& path, std::span<const uint8_t> bytes,
              std::vector<std::filesystem::path>& written, std::string* error) {
  const WholeFileWrite result = WriteWholeFile(path.string(), {bytes});
  if (!result.ok()) {
    if (error) *error = "cannot write " + path.string() + ": " + result.failure;
    return false;
  }
  written.push_back(path);
  return true;
}


class SimulatedTarget : public DownloadTarget {
 public:
  SimulatedTarget(const SimulationOptions& options, const sim::SimulatedQ9Options& machine)
      : options_(options), machine_(machine) {}
  PortOpener& Ports() override { return recording_; }
  Clock& TargetClock() override { return machine_.VirtualClock(); }
  OpenError LastOpenError() const override { return recording_.LastError(); }
  bool PortWasOpened() const override { return recording_.Opened(); }
  std::optional<double> SimulatedSeconds() const override { return machine_.SimulatedSeconds(); }

  // The dump shows this run alone: chip files of an earlier run are removed first, and a
  // dump that fails part-way leaves none of its files behind.
  bool Dump(std::string* error) override {
    if (options_.dumpDir.empty()) return true;
    const std::filesystem::path dir(options_.dumpDir);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // So are the temporaries an earlier run left when it was killed part-way.
    RemoveLeftTemporaries(dir / "mcu-flash.bin");
    for (unsigned position = 1; position <= 9; ++position) {
      std::filesystem::remove(dir / ChipFileName(position), ec);
      RemoveLeftTemporaries(dir / ChipFileName(position));
    }
    std::vector<std::filesystem::path> written;
    bool dumped = DumpFile(dir / "mcu-flash.bin", machine_.McuFlash(), written, error);
    // The chips hold the 4 MiB an image can have; what lies beyond is never written.
    constexpr size_t kDumpedChipBytes = 4u << 20;
    for (unsigned position = 1; dumped && position <= 9; ++position) {
      const std::vector<uint8_t> chip = machine_.ChipContents(position, kDumpedChipBytes);
      if (!chip.empty()) dumped = DumpFile(dir / ChipFileName(position), chip, written, error);
    }
    if (!dumped)
      for (const auto& path : written) std::filesystem::remove(path, ec);
    return dumped;
  }

 private:
  SimulationOptions options_;
  sim::SimulatedQ9 machine_;
  WatchingOpener recording_{machine_.Ports()};
};
#endif

}  // namespace

std::unique_ptr<DownloadTarget> MakeSystemTarget() { return std::make_unique<SystemTarget>(); }

std::unique_ptr<DownloadTarget> MakeSimulatedTarget(const SimulationOptions& options,
                                                    std::string* error) {
#ifdef Q9_WITH_SIM
  sim::SimulatedQ9Options machine;
  machine.machine = MachineOptionsFrom(options);
  if (!BoardFrom(options, machine.board, error)) return nullptr;
  return std::make_unique<SimulatedTarget>(options, machine);
#else
  (void)options;
  if (error) *error = "this q9flash has no simulated machine";
  return nullptr;
#endif
}

}  // namespace q9
