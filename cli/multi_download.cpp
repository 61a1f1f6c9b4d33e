#include "cli/multi_download.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "app/carried_flash_tool.h"
#include "cli/download_report.h"
#include "cli/expected_chips.h"
#include "cli/file_set.h"
#include "cli/job_set.h"
#include "app/json_output.h"
#include "cli/log_file.h"
#include "cli/outcome_text.h"
#include "cli/output_paths.h"
#include "cli/port_download.h"
#include "cli/station_run.h"
#include "cli/stop_signals.h"
#include "cli/terminal.h"
#include "cli/terminal_ui.h"
#include "cli/trace_file.h"
#include "flashlink/download_q9_flash.h"
#include "flashlink/read_q9_flash.h"
#include "serial/port_identity.h"
#include "serial/system_port.h"

namespace q9::cli {
namespace {

#ifdef Q9_WITH_SIM
constexpr bool kWithSimulator = true;
#else
constexpr bool kWithSimulator = false;  // "sim" is then a port name like any other
#endif

inline constexpr const char* kNoQ9ForExpectedChips =
    "--expect-chips names chip positions, but the firmware set has no Q9 flash image.";

bool IsSimulated(const std::string& port) { return kWithSimulator && port == kSimulatedPortName; }

// Each port as its lines, summary and record name it: several simulated machines are
// sim1, sim2, ... in the order given.
std::vector<std::string> PortLabels(const std::vector<std::string>& ports) {
  size_t simulated = 0;
  for (const auto& port : ports) simulated += IsSimulated(port) ? 1 : 0;
  std::vector<std::string> labels;
  size_t next = 0;
  for (const auto& port : ports)
    labels.push_back(IsSimulated(port) && simulated > 1 ? port + std::to_string(++next) : port);
  return labels;
}

// The same port twice, by its name or by two names of one device (a link, a by-id name,
// another spelling of the path, COM7 and \\.\COM7), would have two Downloads talk over each
// other into one machine.
void RefuseRepeatedPorts(const std::vector<std::string>& ports) {
  std::set<std::string> seen;
  std::vector<std::string> real, identities;
  for (const auto& port : ports) {
    if (IsSimulated(port)) continue;
    if (!seen.insert(port).second) throw CLI::ValidationError("--port", port + " is given twice");
    real.push_back(port);
    identities.push_back(PortIdentity(port));
  }
  if (const auto same = FindSamePort(real, identities))
    throw CLI::ValidationError("--port",
                               same->first + " and " + same->second + " are the same port");
}

std::unique_ptr<DownloadTarget> TargetFor(const std::string& port, const std::string& label,
                                          const DownloadOptions& options, bool severalSimulated) {
  if (!IsSimulated(port)) return MakeSystemTarget();
  SimulationOptions sim = options.sim;
  // Each simulated machine dumps into a folder of its own.
  if (severalSimulated && !sim.dumpDir.empty()) sim.dumpDir += "/" + label;
  std::string error;
  auto target = MakeSimulatedTarget(sim, &error);
  if (!target) throw CLI::ValidationError("simulated machine", error);
  return target;
}

// Every file the Download will write, as the checks before any port see them.
std::vector<PlannedOutput> PlannedOutputs(const DownloadOptions& options,
                                          const std::vector<std::string>& labels) {
  std::vector<PlannedOutput> outputs;
  if (!options.traceFile.empty()) outputs.push_back({"the trace", options.traceFile});
  if (!options.logFile.empty()) outputs.push_back({"the log", options.logFile});
  if (options.sim.dumpDir.empty()) return outputs;
  size_t simulated = 0;
  for (const auto& port : options.ports) simulated += IsSimulated(port) ? 1 : 0;
  if (simulated == 0) return outputs;
  outputs.push_back({"the dump", options.sim.dumpDir, true});
  for (size_t i = 0; i < options.ports.size(); ++i) {
    if (!IsSimulated(options.ports[i])) continue;
    const std::string dir = simulated > 1 ? options.sim.dumpDir + "/" + labels[i] : options.sim.dumpDir;
    if (simulated > 1) outputs.push_back({"the dump", dir, true});
    for (const std::string& file : SimulationDumpFiles(dir)) outputs.push_back({"the dump", file});
  }
  return outputs;
}

// The ending before any port was opened: the message is out (as text, or in the report
// that --json prints once for every port).
int StopBeforePorts(const DownloadOptions& options, const std::vector<std::string>& labels,
                    const DownloadReport& report) {
  if (!options.json) return 1;
  if (labels.size() == 1) {
    std::cout << DumpJson(PortJson(labels[0], report.ToObject(Verdict::None, std::nullopt), {}))
              << "\n";
    return 1;
  }
  auto all = nlohmann::ordered_json::array();
  for (const auto& label : labels)
    all.push_back(PortJson(label, report.ToObject(Verdict::None, std::nullopt), {}));
  std::cout << DumpJson(all) << "\n";
  return 1;
}

std::string SummaryLine(const PortDownload& port) { return SummaryLine(port.Label(), port.Outcome()); }

// A stop before any port was opened: nothing to record.
int StoppedBeforePorts(Ui& ui) {
  ui.ShowMessage(std::string("q9flash: stopped by ") + StopSignalName() +
                 " before any port was opened");
  return StopExitStatus();
}

}  // namespace

int RunDownloads(const DownloadOptions& given) {
  CatchStopSignals();
  RefuseRepeatedPorts(given.ports);
  const std::vector<std::string> labels = PortLabels(given.ports);
  const bool several = given.ports.size() > 1;
  size_t simulated = 0;
  for (const auto& port : given.ports) simulated += IsSimulated(port) ? 1 : 0;
  // Every target first: options the simulated machine does not understand are usage errors.
  std::vector<std::unique_ptr<DownloadTarget>> targets;
  for (size_t i = 0; i < given.ports.size(); ++i)
    targets.push_back(TargetFor(given.ports[i], labels[i], given, simulated > 1));

  // Load messages go to the terminal, or into the report every port's object carries.
  const std::unique_ptr<Clock> loadClock = MakeSystemClock();
  DownloadReport loadReport(*loadClock);
  TerminalUi loadTerminal({}, given.quiet);
  Ui& loadUi = given.json ? static_cast<Ui&>(loadReport) : static_cast<Ui&>(loadTerminal);

  // A job gives the files and the settings: it is read, checked and loaded whole first.
  DownloadOptions options = given;
  OpenedJob job;
  const bool fromJob = !given.jobFile.empty();
  if (fromJob) {
    if (!OpenJob(given.jobFile, loadUi, job)) return StopBeforePorts(given, labels, loadReport);
    ApplyJobSettings(job, options);
  }

  DownloadChecks checks;
  checks.verifyMcuImage = options.verify || options.protect;
  checks.protectMcu = options.protect;
  checks.anyMcuImage = options.forceImage;
  checks.protocol = options.protocol == "original" ? FlashToolProtocol::Original : FlashToolProtocol::Fast;
  checks.maxBaud = options.maxBaud;
  checks.ramFlashTool = CarriedRamFlashTool();
  checks.backupDir = options.backupDir;
  if (!options.expectChips.empty()) {
    const auto mask = ParseExpectedChips(options.expectChips);
    if (!mask)
      throw CLI::ValidationError("--expect-chips", ExpectedChipsProblem(options.expectChips));
    checks.expectedChips = *mask;
  }

  if (!options.logFile.empty()) {
    const std::string why = CheckLogWritable(options.logFile);
    if (!why.empty()) {
      loadUi.ShowDetailedMessage("Can't write the log", options.logFile + ": " + why);
      return StopBeforePorts(options, labels, loadReport);
    }
  }
  const OutputProblem outputs = CheckOutputs(options.files, PlannedOutputs(options, labels),
                                             options.json ? "the JSON" : "the status lines");
  if (!outputs.Ok()) {
    loadUi.ShowDetailedMessage(outputs.title, outputs.detail);
    return StopBeforePorts(options, labels, loadReport);
  }
  TraceFile trace;
  if (!options.traceFile.empty()) {
    const std::string why = trace.Open(options.traceFile);
    if (!why.empty()) {
      loadUi.ShowDetailedMessage("Can't write the trace", options.traceFile + ": " + why);
      return StopBeforePorts(options, labels, loadReport);
    }
  }
  LoadedSet set;
  if (fromJob)
    set = std::move(job.set);
  else if (!LoadFileSet(options.files, !options.logFile.empty(), loadUi, set))
    return StopBeforePorts(options, labels, loadReport);
  std::string refusal = DownloadRefusal(*set.store, CarriedFlashTool(), checks);
  if (refusal.empty() && checks.expectedChips != 0 && set.store->Q9Length == 0)
    refusal = kNoQ9ForExpectedChips;
  if (!refusal.empty()) {
    loadUi.ShowMessage(refusal);
    return StopBeforePorts(options, labels, loadReport);
  }

  if (!options.backupDir.empty()) {
    if (set.store->Q9Length == 0) {
      // Not an error: the MCU alone is written, and the chips keep what they hold.
      TerminalUi({}, false).PutNote("note: the set has no Q9 flash image, so --backup has nothing to back up");
    } else {
      for (size_t i = 0; i < options.ports.size(); ++i) {
        const std::string name = IsSimulated(options.ports[i]) ? kSimulatedPortName : options.ports[i];
        if (BackupFilePath(options.backupDir, name).empty()) {
          loadUi.ShowDetailedMessage("Can't write the backup", options.backupDir + ": " + kNoFreeBackupName);
          return StopBeforePorts(options, labels, loadReport);
        }
      }
    }
  }

  const StopRequest& stop = ProcessStopRequest();
  if (stop.Requested()) return StoppedBeforePorts(loadUi);

  // A bar only where one port writes to a terminal; plain lines elsewhere.
  const ProgressReport::Style progress = options.quiet ? ProgressReport::Style::None
                                         : !several && IsTerminal(stderr)
                                             ? ProgressReport::Style::Bar
                                             : ProgressReport::Style::Lines;
  const SharedDownload shared{set,           CarriedFlashTool(),
                              checks,        options.json,
                              options.quiet, options.logFile,
                              &stop,         progress,
                              options.forceImage,
                              options.traceFile.empty() ? nullptr : &trace};
  if (fromJob && !options.json && !options.quiet)
    std::cout << "job: " << job.job.name << " " << ShortChecksum(job.job.checksum) << "\n";
  if (options.station.on) {
    std::vector<Station> stations;
    for (size_t i = 0; i < options.ports.size(); ++i)
      stations.push_back({labels[i], IsSimulated(options.ports[i]) ? std::string(kSimulatedPortName) : options.ports[i],
                          {}, std::move(targets[i])});
    for (const std::string& serial : options.station.portSerials)
      stations.push_back({serial, {}, serial, MakeSystemTarget()});
    const int status = RunStations(options, shared, stations);
    const std::string lost = trace.Close();
    if (!lost.empty()) std::fprintf(stderr, "q9flash: cannot write %s: %s\n", options.traceFile.c_str(), lost.c_str());
    return status;
  }
  std::vector<std::unique_ptr<PortDownload>> downloads;
  for (size_t i = 0; i < options.ports.size(); ++i) {
    const bool sim = IsSimulated(options.ports[i]);
    std::string serial;
    if (!sim && !options.logFile.empty()) serial = DescribeSystemPort(options.ports[i]).serial;
    downloads.push_back(std::make_unique<PortDownload>(
        sim ? std::string(kSimulatedPortName) : options.ports[i], labels[i],
        several ? labels[i] + ": " : "", std::move(targets[i]), serial, shared));
  }
  if (downloads.size() == 1) {
    downloads[0]->Run();
  } else {
    std::vector<std::thread> threads;
    for (auto& download : downloads) threads.emplace_back([&d = *download] { d.Run(); });
    for (auto& thread : threads) thread.join();
  }
  const int stopStatus = StopExitStatus();
  const std::string traceLost = trace.Close();
  if (!traceLost.empty())
    std::fprintf(stderr, "q9flash: cannot write %s: %s\n", options.traceFile.c_str(),
                 traceLost.c_str());

  bool allOk = traceLost.empty();
  for (const auto& download : downloads) allOk = allOk && download->Outcome().Ok();
  if (options.json) {
    if (!several) {
      std::cout << DumpJson(downloads[0]->Outcome().json) << "\n";
    } else {
      auto all = nlohmann::ordered_json::array();
      for (const auto& download : downloads) all.push_back(download->Outcome().json);
      std::cout << DumpJson(all) << "\n";
    }
  } else if (several) {
    for (const auto& download : downloads) std::cout << SummaryLine(*download) << "\n";
  } else if (const PortOutcome& one = downloads[0]->Outcome();
             one.began && !(options.quiet && one.verdict != Verdict::None)) {
    // One machine's Download that began ends with its verdict and reason too, also where
    // line 3 stays empty; --quiet keeps line 3 alone where it carries the verdict.
    std::cout << SummaryLine(*downloads[0]) << "\n";
  }
  std::cout.flush();
  if (stopStatus != 0) return stopStatus;
  return allOk ? 0 : 1;
}

}  // namespace q9::cli
