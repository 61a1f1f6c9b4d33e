#pragma once
// One machine's Download within `q9flash download`: its own target (a port of the system or
// a simulated machine of its own), its own Ui, link state and record, on a thread of its
// own. It reads the loaded set and writes nothing that another port's Download reads.
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>

#include "app/download_command.h"
#include "app/download_target.h"
#include "cli/file_set.h"
#include "cli/progress_report.h"
#include "serial/download_checks.h"
#include "serial/port_trace.h"
#include "serial/stop_request.h"

namespace q9::cli {

// What every port's Download shares; all of it stays unchanged while they run.
struct SharedDownload {
  const LoadedSet& set;
  std::span<const uint8_t> flashToolImage;
  DownloadChecks checks;
  bool json = false;
  bool quiet = false;   // the verdict line alone on standard output
  std::string logFile;  // empty: no record
  const StopRequest* stop = nullptr;
  ProgressReport::Style progress = ProgressReport::Style::None;
  bool forcedImage = false;  // the MCU image was written without the look at its start
  TraceSink* trace = nullptr;  // --trace: every port's bytes go here
  DownloadPhases* phases = nullptr;  // the steps, run dry in tests; the machine's when none
};

struct PortOutcome {
  Verdict verdict = Verdict::None;
  DownloadPhase stoppedIn = DownloadPhase::None;
  std::string reason;                     // the ending in words, as the window's strip says it
  double seconds = 0;                     // on the target's clock
  std::optional<double> simulatedSeconds;  // the simulated machine's time so far
  bool began = false;                     // a port was opened: the Download began
  std::string dumpError;
  std::string logError;
  nlohmann::ordered_json json;            // the report, when --json was given
  bool Ok() const { return verdict == Verdict::Ok && dumpError.empty() && logError.empty(); }
};

class PortDownload {
 public:
  // `name` is opened, `label` names the port in its lines, the summary and the record
  // (several simulated machines are all opened as "sim"); `prefix` starts each of its lines.
  PortDownload(std::string name, std::string label, std::string prefix,
               std::unique_ptr<DownloadTarget> target, std::string adapterSerial,
               const SharedDownload& shared);

  // The whole Download, to its record. Never throws: whatever goes wrong ends this port's
  // Download with a message, and the others go on.
  void Run() noexcept;

  const std::string& Label() const { return label_; }
  const PortOutcome& Outcome() const { return outcome_; }

 private:
  void RunDownload();

  std::string name_;
  std::string label_;
  std::string prefix_;
  std::unique_ptr<DownloadTarget> target_;
  std::string adapterSerial_;
  const SharedDownload& shared_;
  PortOutcome outcome_;
};

// "summary: /dev/ttyUSB1 ERROR! 23.4 s: Please Check Machine Power On – Serial Port Select: …",
// the reason in the words of the window's strip.
std::string SummaryLine(const std::string& label, const PortOutcome& outcome);

// The object --json gives for a port: the port, its result as the summary line gives it
// ("OK!", "ERROR!" or "Stopped"), the report's keys, and its seconds.
nlohmann::ordered_json PortJson(const std::string& label, nlohmann::ordered_json report,
                                std::optional<double> seconds);

}  // namespace q9::cli
