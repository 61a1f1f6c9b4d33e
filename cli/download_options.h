#pragma once
// What `q9flash download` was asked to do.
#include <string>
#include <vector>

#include "app/download_target.h"

namespace q9::cli {

// What `q9flash station` adds: where its machines come, and how it counts them.
struct StationOptions {
  bool on = false;
  std::vector<std::string> portSerials;  // adapters by their USB serial numbers, a station each
  unsigned units = 0;                    // Downloads per station before it ends; 0: until stopped
  std::string countersFile = "q9-station-counters.json";
  uint32_t pollMs = 1000;
};

struct DownloadOptions {
  std::vector<std::string> ports;  // one Download each, all at the same time
  std::vector<std::string> files;
  std::string jobFile;             // the files and settings come from this job instead
  bool json = false;
  bool quiet = false;              // the verdict lines alone
  bool verify = false;             // read the MCU image back
  bool forceImage = false;         // write an MCU image that does not start with a program
  bool protect = false;            // read-protect the MCU once its program is written and checked
  std::string traceFile;           // every byte on the line, for the support desk
  std::string expectChips;         // positions the machine type has, e.g. 1,2,3,4
  std::string protocol = "fast";   // fast | original: how the flash tool is talked to
  uint32_t maxBaud = 0;            // the fast link's fastest rate; 0: no cap
  std::string backupDir;           // the chips' old contents saved here before the erase
  std::string logFile;             // one line per machine and Download appended here
  SimulationOptions sim;           // for each port named sim
  StationOptions station;
};

}  // namespace q9::cli
