#include "cli/port_download.h"

#include <cstdio>
#include <exception>
#include <utility>

#include "app/download_record.h"
#include "app/journaled_download.h"
#include "cli/download_report.h"
#include "cli/log_file.h"
#include "cli/outcome_text.h"
#include "cli/tee_ui.h"
#include "cli/terminal_ui.h"
#include "serial/mcu_identity.h"

namespace q9::cli {
namespace {

// A port's hint came with its message already.
bool HintAlreadyShown(const JournaledDownload& run, const std::string& next) {
  for (const JournalEntry& e : run.journal)
    if (e.kind == JournalEntry::Kind::Hint && e.text == next) return true;
  return false;
}

// The window's "Check machine" is `q9flash check` here.
std::string InShellWords(std::string next, const std::string& port) {
  const std::string window = "Check machine";
  if (const size_t at = next.find(window); at != std::string::npos)
    next.replace(at, window.size(), "q9flash check --port " + port);
  return next;
}

std::string SecondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", seconds);
  return text;
}

}  // namespace

std::string SummaryLine(const std::string& label, const PortOutcome& o) {
  char seconds[48];
  std::snprintf(seconds, sizeof seconds, "%.1f s%s", o.seconds,
                o.simulatedSeconds ? " simulated" : "");
  std::string line = "summary: " + label + " " + ResultText(o.verdict) + " " + seconds;
  if (!o.reason.empty()) line += ": " + o.reason;
  return line;
}

nlohmann::ordered_json PortJson(const std::string& label, nlohmann::ordered_json report,
                                std::optional<double> seconds) {
  nlohmann::ordered_json out;
  out["port"] = label;
  // As the summary line says it: a Download that ended before its verdict is an error too.
  const std::string verdict = report["verdict"];
  out["result"] = verdict == "OK!" || verdict == kStoppedText ? verdict : "ERROR!";
  for (auto& [key, value] : report.items()) out[key] = std::move(value);
  if (seconds) out["seconds"] = *seconds;
  return out;
}

PortDownload::PortDownload(std::string name, std::string label, std::string prefix,
                           std::unique_ptr<DownloadTarget> target, std::string adapterSerial,
                           const SharedDownload& shared)
    : name_(std::move(name)), label_(std::move(label)), prefix_(std::move(prefix)),
      target_(std::move(target)), adapterSerial_(std::move(adapterSerial)), shared_(shared) {}

void PortDownload::Run() noexcept {
  try {
    RunDownload();
  } catch (const std::exception& e) {
    // Only what is already on record may be shown here: the Ui may be half-way through.
    outcome_.verdict = Verdict::None;
    std::fprintf(stderr, "%sq9flash: %s\n", prefix_.c_str(), e.what());
  } catch (...) {
    outcome_.verdict = Verdict::None;
    std::fprintf(stderr, "%sq9flash: the Download stopped\n", prefix_.c_str());
  }
}

void PortDownload::RunDownload() {
  const ImageStore& store = *shared_.set.store;
  Clock& clock = target_->TargetClock();
  DownloadReport report(clock);
  report.SetFileLabel(1, store.mcuLabel);
  report.SetFileLabel(2, store.q9Label);
  ProgressReport progress(shared_.json ? ProgressReport::Style::None : shared_.progress, prefix_);
  TerminalUi terminal(prefix_, shared_.quiet, &progress);
  TeeUi both(terminal, report);
  Ui& ui = shared_.json ? static_cast<Ui&>(report) : static_cast<Ui&>(both);

  DownloadSetting setting;
  setting.port.name = name_;
  setting.port.serial = adapterSerial_;
  setting.label = label_;
  setting.files = shared_.set.files;
  setting.simulated = target_->SimulatedSeconds().has_value();
  setting.stop = shared_.stop;
  setting.checks = shared_.checks;
  setting.forcedImage = shared_.forcedImage;
  setting.trace = shared_.trace;
  setting.traceLabel = prefix_;
  setting.programName = "q9flash";
  setting.openErrorHint = OpenErrorHintForShell;
  LinkState link;
  report.BeginDownload();
  JournaledDownload run = RunJournaledDownloadOfLoadedSet(
      store, ui, target_->Ports(), clock, link, shared_.flashToolImage, setting, shared_.phases);
  outcome_.verdict = run.outcome.verdict;
  outcome_.stoppedIn = run.outcome.stoppedIn;
  outcome_.seconds = run.ending.seconds;
  outcome_.began = target_->PortWasOpened();
  outcome_.reason = run.ending.reason;

  if (!shared_.json && outcome_.verdict == Verdict::Stopped)
    terminal.PutNote(std::string("hint: stopped in ") + PhaseName(outcome_.stoppedIn) + ": " +
                     StoppedMachineHint(outcome_.stoppedIn, target_->PortWasOpened()));
  if (!shared_.json && !run.ending.next.empty() && !HintAlreadyShown(run, run.ending.next))
    terminal.PutNote("hint: " + InShellWords(run.ending.next, name_));
  target_->Dump(&outcome_.dumpError);
  outcome_.simulatedSeconds = target_->SimulatedSeconds();

  run.record.job = shared_.set.job;
  if (!shared_.logFile.empty())
    outcome_.logError = AppendLogLine(shared_.logFile, RecordLine(run.record));

  const std::vector<std::string>& backups = run.record.findings.backupFiles;
  const std::optional<McuUniqueId>& unit = run.record.findings.mcuUniqueId;
  if (shared_.json) {
    std::string error = outcome_.dumpError;
    if (!outcome_.logError.empty())
      error += std::string(error.empty() ? "" : "; ") + "cannot write " + shared_.logFile + ": " +
               outcome_.logError;
    outcome_.json = PortJson(
        label_, report.ToObject(outcome_.verdict, outcome_.simulatedSeconds, error),
        outcome_.seconds);
    outcome_.json["reason"] = outcome_.reason;
    outcome_.json["mcu-unique-id"] = unit ? nlohmann::ordered_json(UniqueIdText(*unit)) : nlohmann::ordered_json();
    if (const auto& job = shared_.set.job)
      outcome_.json["job"] = {{"name", job->name}, {"checksum", job->checksum}};
    if (!backups.empty()) outcome_.json["backup"] = backups;
    return;
  }
  if (unit && !shared_.quiet) terminal.PutResult("unit: " + UniqueIdText(*unit));
  for (const std::string& file : backups) terminal.PutResult("backup: " + file);
  if (outcome_.simulatedSeconds && !shared_.quiet)
    terminal.PutResult("simulated time: " + SecondsText(*outcome_.simulatedSeconds) + " s");
  if (!outcome_.dumpError.empty()) terminal.PutNote("q9flash: " + outcome_.dumpError);
  if (!outcome_.logError.empty())
    terminal.PutNote("q9flash: cannot write " + shared_.logFile + ": " + outcome_.logError);
}

}  // namespace q9::cli
