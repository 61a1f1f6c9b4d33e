#include <cstdio>
#include <filesystem>
#include <fstream>

#include "cli/download_port.h"
#include "serial/system_port.h"
#ifdef Q9_WITH_SIM
#include "sim/machine/machine.h"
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

class SimulatedTarget : public DownloadTarget {
 public:
  explicit SimulatedTarget(const SimulationOptions& options)
      : options_(options), machine_(MachineOptionsFrom(options)) {}
  PortOpener& Ports() override { return recording_; }
  Clock& TargetClock() override { return machine_.VirtualClock(); }
  OpenError LastOpenError() const override { return recording_.last; }

  void Finish() override {
    if (!options_.dumpDir.empty()) {
      std::error_code ec;
      std::filesystem::create_directories(options_.dumpDir, ec);
      const auto path = std::filesystem::path(options_.dumpDir) / "mcu-flash.bin";
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      const auto flash = machine_.Flash();
      out.write(reinterpret_cast<const char*>(flash.data()),
                static_cast<std::streamsize>(flash.size()));
      if (!out) std::fprintf(stderr, "cannot write %s\n", path.string().c_str());
    }
    std::printf("simulated time: %.3f s\n",
                static_cast<double>(machine_.Now()) / static_cast<double>(sim::kNsPerMs * 1000));
  }

 private:
  SimulationOptions options_;
  sim::Machine machine_;
  RecordingOpener recording_{machine_.Ports()};
};
#endif

}  // namespace

std::unique_ptr<DownloadTarget> MakeSystemTarget() { return std::make_unique<SystemTarget>(); }

std::unique_ptr<DownloadTarget> MakeSimulatedTarget(const SimulationOptions& options) {
#ifdef Q9_WITH_SIM
  return std::make_unique<SimulatedTarget>(options);
#else
  (void)options;
  return nullptr;
#endif
}

}  // namespace q9::cli
