#pragma once
// Where a q9flash download goes: the serial ports of the system, or the built-in simulated
// machine for the port name "sim".
#include <memory>
#include <optional>
#include <string>

#include "serial/serial_port.h"

namespace q9::cli {

struct SimulationOptions {
  std::string mcu = "stm32";     // stm32 | gd32 | stm32v3
  std::string dtr = "normal";    // normal | inverted
  bool readProtected = false;
  bool dead = false;
  unsigned nackWrite = 0;
  unsigned nackWriteOnce = 0;
  double latencyMs = 1.0;
  std::string dumpDir;
};

// The ports and clock a download uses, and what it reports when it ends.
class DownloadTarget {
 public:
  virtual ~DownloadTarget() = default;
  virtual PortOpener& Ports() = 0;
  virtual Clock& TargetClock() = 0;
  // Called after the download: the simulated machine's time and flash dump.
  virtual void Finish() {}
  // The last reason a port could not be opened.
  virtual OpenError LastOpenError() const = 0;
};

std::unique_ptr<DownloadTarget> MakeSystemTarget();
// nullptr when this build has no simulated machine.
std::unique_ptr<DownloadTarget> MakeSimulatedTarget(const SimulationOptions& options);

}  // namespace q9::cli
