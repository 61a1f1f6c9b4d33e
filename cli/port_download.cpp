#include "cli/port_download.h"

#include <cstdio>
#include <exception>
#include <utility>

#include "app/download_record.h"
#include "cli/download_report.h"
#include "cli/log_file.h"
#include "cli/outcome_text.h"
#include "cli/tee_ui.h"
#include "cli/terminal_ui.h"
#include "cli/traced_phases.h"
#include "app/timed_phases.h"

namespace q9::cli {
namespace {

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
  ProgressReport progress(shared_.json ? ProgressReport::Style::None : shared_.progress, prefix_,
                          shared_.sizes);
  TerminalUi terminal(prefix_, shared_.quiet, &progress);
  TeeUi both(terminal, report);
  Ui& ui = shared_.json ? static_cast<Ui&>(report) : static_cast<Ui&>(both);

  LinkState link;
  DownloadFindings findings;
  // With --trace, the ports go through the trace and the phases tell it where they are.
  std::optional<TracingOpener> tracing;
  if (shared_.trace) tracing.emplace(target_->Ports(), clock, *shared_.trace, prefix_);
  PhaseContext ctx{ui,
                   tracing ? static_cast<PortOpener&>(*tracing) : target_->Ports(),
                   clock,
                   link,
                   name_,
                   shared_.checks,
                   &findings,
                   shared_.stop};
  std::optional<TimedPhases> timing;
  if (shared_.phases) timing.emplace(*shared_.phases);
  else timing.emplace();
  TimedPhases& timed = *timing;
  std::optional<TracedPhases> traced;
  if (tracing) traced.emplace(timed, *tracing);
  DownloadPhases& phases = traced ? static_cast<DownloadPhases&>(*traced) : timed;
  DownloadRecord record;
  record.utcTime = UtcTimeNow();
  report.BeginDownload();
  const uint32_t start = clock.TickMs();
  try {
    const DownloadOutcome outcome =
        RunDownloadOfLoadedSet(store, ctx, shared_.flashToolImage, phases);
    outcome_.verdict = outcome.verdict;
    outcome_.stoppedIn = outcome.stoppedIn;
  } catch (const std::exception& e) {
    // An error of this program, not of the machine: the Download ends here, on record.
    ui.ShowMessage(std::string("q9flash: ") + e.what());
  }
  outcome_.seconds = static_cast<uint32_t>(clock.TickMs() - start) / 1000.0;
  outcome_.began = target_->PortWasOpened();
  const std::vector<std::string> lines = {report.Line(1), report.Line(2), report.Line(3)};
  outcome_.reason = OutcomeReason(outcome_.verdict, outcome_.stoppedIn, report.Messages(), lines);

  if (!shared_.json) {
    if (target_->LastOpenError() == OpenError::PermissionDenied)
      terminal.PutNote("hint: your user may not use this port; add it to the dialout group "
                       "(sudo usermod -aG dialout $USER) and log in again");
    if (outcome_.verdict == Verdict::Stopped)
      terminal.PutNote("hint: " + outcome_.reason + ": " +
                       StoppedMachineHint(outcome_.stoppedIn, target_->PortWasOpened()));
  }
  target_->Dump(&outcome_.dumpError);
  outcome_.simulatedSeconds = target_->SimulatedSeconds();

  if (!shared_.logFile.empty()) {
    record.port = label_;
    record.adapterSerial = adapterSerial_;
    record.files = shared_.set.files;
    record.chipKind = link.chipKind;
    record.checks = shared_.checks;
    record.findings = findings;
    record.verdict = outcome_.verdict == Verdict::Ok        ? "OK!"
                     : outcome_.verdict == Verdict::Stopped ? "stopped"
                                                            : "ERROR!";
    if (outcome_.verdict == Verdict::Stopped) record.stoppedIn = PhaseName(outcome_.stoppedIn);
    record.forcedImage = shared_.forcedImage;
    record.lines = lines;
    record.messages = report.Messages();
    record.phaseSeconds = timed.Seconds();
    record.seconds = outcome_.seconds;
    record.simulated = outcome_.simulatedSeconds.has_value();
    outcome_.logError = AppendLogLine(shared_.logFile, RecordLine(record));
  }

  if (shared_.json) {
    std::string error = outcome_.dumpError;
    if (!outcome_.logError.empty())
      error += std::string(error.empty() ? "" : "; ") + "cannot write " + shared_.logFile + ": " +
               outcome_.logError;
    outcome_.json = PortJson(
        label_, report.ToObject(outcome_.verdict, outcome_.simulatedSeconds, error),
        outcome_.seconds);
    if (!findings.backupFiles.empty()) outcome_.json["backup"] = findings.backupFiles;
    return;
  }
  for (const std::string& file : findings.backupFiles) terminal.PutResult("backup: " + file);
  if (outcome_.simulatedSeconds && !shared_.quiet)
    terminal.PutResult("simulated time: " + SecondsText(*outcome_.simulatedSeconds) + " s");
  if (!outcome_.dumpError.empty()) terminal.PutNote("q9flash: " + outcome_.dumpError);
  if (!outcome_.logError.empty())
    terminal.PutNote("q9flash: cannot write " + shared_.logFile + ": " + outcome_.logError);
}

}  // namespace q9::cli
