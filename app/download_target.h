#pragma once
// Where a Download, a check or a read goes: the serial ports of the system, or the built-in
// simulated machine for the port name "sim". The window and q9flash take it from here alike.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "serial/serial_port.h"

namespace q9 {

struct SimulationOptions {
  std::string mcu = "stm32";     // stm32 | gd32 | stm32v3
  std::string dtr = "normal";    // normal | inverted
  bool readProtected = false;
  bool dead = false;
  unsigned nackWrite = 0;
  unsigned nackWriteOnce = 0;
  double latencyMs = 1.0;
  std::string adapter = "ideal";  // ft232r | ft232h | cp2102 | cp2104 | ch340 | pl2303
  std::string board = "nine";    // nine | four
  std::string chips;             // fitted positions, e.g. 1,2,3,4; empty = all
  std::vector<std::string> chipFaults;  // POS:KIND
  std::string crystal = "yes";   // yes | no
  std::string timing = "typical";  // typical | fast | slow (datasheet maxima)
  std::vector<std::string> lineFaults;  // KIND@N, e.g. rx-flip@12
  std::string unplug;                   // simulated seconds; empty = never
  std::string powerCut;                 // S or S:OFF; empty = never
  std::string dumpDir;
  std::string uniqueId;                 // 24 hex digits; empty = one of the machine's own
  std::string visits;                   // ARRIVE-LEAVE,...: machines that come and go; empty = one, there
};

// The ports and clock a download uses, and what it reports when it ends.
class DownloadTarget {
 public:
  virtual ~DownloadTarget() = default;
  virtual PortOpener& Ports() = 0;
  virtual Clock& TargetClock() = 0;
  // The simulated machine's time so far; nothing for a real port.
  virtual std::optional<double> SimulatedSeconds() const { return std::nullopt; }
  // Writes the simulated machine's memories into the dump folder, if one was asked for.
  // False with a message when a file could not be written.
  virtual bool Dump(std::string* /*error*/) { return true; }
  // The last reason a port could not be opened.
  virtual OpenError LastOpenError() const = 0;
  // Whether any open of a port succeeded.
  virtual bool PortWasOpened() const = 0;
};

// The files --sim-dump writes into its folder: the MCU's flash, then each chip position's.
std::vector<std::string> SimulationDumpFiles(const std::string& dumpDir);

std::unique_ptr<DownloadTarget> MakeSystemTarget();
// nullptr with a message in `error` when the options are not understood or this build has
// no simulated machine.
std::unique_ptr<DownloadTarget> MakeSimulatedTarget(const SimulationOptions& options,
                                                    std::string* error);

}  // namespace q9
