#pragma once
// What `q9flash download` was asked to do.
#include <string>
#include <vector>

#include "app/download_target.h"

namespace q9::cli {

struct DownloadOptions {
  std::vector<std::string> ports;  // one Download each, all at the same time
  std::vector<std::string> files;
  std::string jobFile;             // the files and settings come from this job instead
  bool json = false;
  bool quiet = false;              // the verdict lines alone
  bool verify = false;             // read the MCU image back
  bool forceImage = false;         // write an MCU image that does not start with a program
  std::string traceFile;           // every byte on the line, for the support desk
  std::string expectChips;         // positions the machine type has, e.g. 1,2,3,4
  std::string protocol = "fast";   // fast | original: how the flash tool is talked to
  uint32_t maxBaud = 0;            // the fast link's fastest rate; 0: no cap
  std::string backupDir;           // the chips' old contents saved here before the erase
  std::string logFile;             // one line per machine and Download appended here
  SimulationOptions sim;           // for each port named sim
};

}  // namespace q9::cli
