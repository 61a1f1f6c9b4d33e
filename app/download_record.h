#pragma once
// One line of the --log file: what went into which machine, and how it ended. A line per
// machine and Download, as one JSON object.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "serial/download_checks.h"

namespace q9 {

struct RecordedFile {
  std::string name;  // as given on the command line
  uint64_t size = 0;
  std::string sha256;
};

// The job a Download ran, by its name and its checksum (all 64 digits).
struct RecordedJob {
  std::string name;
  std::string checksum;
};

struct DownloadRecord {
  std::string utcTime;         // when the Download began: 2024-05-01T10:11:12Z
  std::string port;            // as its lines are labelled
  std::string adapterSerial;   // empty when not known
  std::vector<RecordedFile> files;
  std::optional<RecordedJob> job;  // the files and settings came from this job
  uint8_t chipKind = 0;        // 0 not found, 1 STM32, 2 GD32
  DownloadChecks checks;
  DownloadFindings findings;
  std::string verdict;         // "OK!", "ERROR!" or "stopped"
  std::string stoppedIn;       // "stopped": the phase ("flash-tool", "q9-flash", "mcu")
  std::string reason;          // the ending in words, as the window's strip shows it
  bool forcedImage = false;    // the MCU image was written without the look at its start
  std::vector<std::string> lines;     // the three status lines at the end
  std::vector<std::string> messages;  // every message box, in order
  std::vector<std::pair<std::string, double>> phaseSeconds;  // in the order they ran
  double seconds = 0;
  bool simulated = false;      // the seconds are the simulated machine's
};

std::string RecordLine(const DownloadRecord& record);

// The UTC time now as 2024-05-01T10:11:12Z.
std::string UtcTimeNow();

// What the fast link's report says of one position ("verified", "no chip", ...), and a
// JEDEC answer as six hex digits.
const char* ChipOutcomeText(ChipOutcome outcome);
std::string JedecText(const std::array<uint8_t, 3>& id);

// Positions of a mask (bit n-1 for position n), ascending.
std::vector<unsigned> Positions(uint16_t mask);

}  // namespace q9
