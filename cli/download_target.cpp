#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "cli/download_port.h"
#include "serial/system_port.h"
#ifdef Q9_WITH_SIM
#include "sim/simulated_q9.h"
#endif

namespace q9::cli {
namespace {

// Passes opens through and remembers why the last one failed (for the dialout hint).
class RecordingOpener : public PortOpener {
 public:
  explicit RecordingOpener(PortOpener& inner) : inner_(inner) {}
  std::unique_ptr<SerialPort> Open(const std::string& name, PortPurpose purpose,
                                   OpenError* error) override {
    OpenError why = OpenError::None;
    auto port = inner_.Open(name, purpose, &why);
    last = why;
    if (error) *error = why;
    return port;
  }
  OpenError last = OpenError::None;

 private:
  PortOpener& inner_;
};

class SystemTarget : public DownloadTarget {
 public:
  PortOpener& Ports() override { return recording_; }
  Clock& TargetClock() override { return *clock_; }
  OpenError LastOpenError() const override { return recording_.last; }

 private:
  std::unique_ptr<PortOpener> opener_ = MakeSystemPortOpener();
  std::unique_ptr<Clock> clock_ = MakeSystemClock();
  RecordingOpener recording_{*opener_};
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

bool WriteFile(const std::filesystem::path& path, std::span<const uint8_t> bytes,
               std::string* error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    if (error) *error = "cannot write " + path.string();
    return false;
  }
  return true;
}

class SimulatedTarget : public DownloadTarget {
 public:
  SimulatedTarget(const SimulationOptions& options, const sim::SimulatedQ9Options& machine)
      : options_(options), machine_(machine) {}
  PortOpener& Ports() override { return recording_; }
  Clock& TargetClock() override { return machine_.VirtualClock(); }
  OpenError LastOpenError() const override { return recording_.last; }
  std::optional<double> SimulatedSeconds() const override { return machine_.SimulatedSeconds(); }

  bool Dump(std::string* error) override {
    if (options_.dumpDir.empty()) return true;
    const std::filesystem::path dir(options_.dumpDir);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (!WriteFile(dir / "mcu-flash.bin", machine_.McuFlash(), error)) return false;
    // The chips hold the 4 MiB an image can have; what lies beyond is never written.
    constexpr size_t kDumpedChipBytes = 4u << 20;
    for (unsigned position = 1; position <= 9; ++position) {
      const std::vector<uint8_t> chip = machine_.ChipContents(position, kDumpedChipBytes);
      if (chip.empty()) continue;
      const auto name = "chip-" + std::to_string(position) + ".bin";
      if (!WriteFile(dir / name, chip, error)) return false;
    }
    return true;
  }

 private:
  SimulationOptions options_;
  sim::SimulatedQ9 machine_;
  RecordingOpener recording_{machine_.Ports()};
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

}  // namespace q9::cli
