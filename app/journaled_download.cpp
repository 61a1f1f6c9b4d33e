#include "app/journaled_download.h"

#include <exception>
#include <memory>
#include <optional>

#include "app/timed_phases.h"
#include "app/traced_phases.h"
#include "serial/opener_wrapper.h"

namespace q9 {

const char* RecordedVerdict(Verdict verdict) {
  switch (verdict) {
    case Verdict::Ok: return "OK!";
    case Verdict::Stopped: return "stopped";
    case Verdict::Error:
    case Verdict::None: break;
  }
  return "ERROR!";
}

std::string OpenErrorHint(OpenError error) {
  switch (error) {
    case OpenError::NotFound:
      return "Plug the USB serial adapter in, then press Search COM and choose its port.";
    case OpenError::PermissionDenied:
      return "Your user may not use this port: add it to the dialout group "
             "(sudo usermod -aG dialout $USER) and log in again.";
    case OpenError::Busy:
      return "Close the program that holds the port (a terminal, another updater), then "
             "Download again.";
    case OpenError::NotASerialPort: return "Choose a serial port from the list.";
    case OpenError::None:
    case OpenError::Other: break;
  }
  return {};
}

namespace {

// The session around one run of the Download command: `run` is the command, given the
// context and the phases it runs on.
template <typename Command>
JournaledDownload RunSession(Ui& ui, PortOpener& ports, Clock& clock, LinkState& link,
                             const DownloadSetting& setting, DownloadPhases* phases,
                             Command run) {
  JournaledDownload result;
  result.port = setting.port;
  DownloadJournal journal(ui, clock);
  WatchingOpener watching(ports);
  journal.SetHintSource([&] {
    const OpenError why = watching.TakeLastError();
    return setting.openErrorHint ? setting.openErrorHint(why) : std::string();
  });
  // With a trace, the port goes through it and the phases tell it where they are.
  std::optional<TracingOpener> tracing;
  if (setting.trace) tracing.emplace(watching, clock, *setting.trace, setting.traceLabel);
  PortOpener& opener = tracing ? static_cast<PortOpener&>(*tracing) : watching;

  MachinePhases machine;
  DownloadPhases& steps = phases ? *phases : machine;
  std::optional<TracedPhases> traced;
  if (tracing) traced.emplace(steps, *tracing);
  std::string phase;  // the last one begun
  TimedPhases timed(traced ? static_cast<DownloadPhases&>(*traced) : steps, [&](const char* name) {
    phase = name;
    if (setting.phaseBegins) setting.phaseBegins(phase);
  });

  // The chip kind is the last one probed, as before; the record names only one probed now.
  LinkState runLink = link;
  runLink.chipKind = 0;
  DownloadFindings findings;
  PhaseContext ctx{journal, opener, clock, runLink, setting.port.name, setting.checks, &findings,
                   setting.stop};

  DownloadRecord& record = result.record;
  record.utcTime = UtcTimeNow();
  journal.Begin();
  try {
    result.outcome = run(ctx, timed);
  } catch (const std::exception& e) {
    // A failure of this program, not of the machine: the Download ends here, on record.
    result.outcome = {};
    journal.ShowMessage(setting.programName + ": " + e.what());
  }
  const double seconds = journal.ElapsedMs() / 1000.0;
  result.began = watching.Opened();

  link.dtrInverted = runLink.dtrInverted;
  if (runLink.chipKind != 0) link.chipKind = runLink.chipKind;

  if (result.outcome.verdict == Verdict::Stopped) phase = PhaseName(result.outcome.stoppedIn);
  result.ending = EndingOf(result.outcome.verdict, phase, journal, findings, runLink.chipKind);
  result.ending.seconds = seconds;
  result.ending.simulated = setting.simulated;
  if (result.outcome.verdict == Verdict::Stopped)
    result.ending.leaves = StoppedMachineHint(result.outcome.stoppedIn, result.began);

  record.port = setting.label.empty() ? setting.port.name : setting.label;
  record.adapterSerial = setting.port.serial;
  record.files = setting.files;
  record.chipKind = runLink.chipKind;
  record.checks = setting.checks;
  record.findings = findings;
  record.verdict = RecordedVerdict(result.outcome.verdict);
  if (result.outcome.verdict == Verdict::Stopped)
    record.stoppedIn = PhaseName(result.outcome.stoppedIn);
  record.reason = result.ending.reason;
  record.forcedImage = setting.forcedImage;
  record.lines = {journal.Line(1), journal.Line(2), journal.Line(3)};
  record.messages = journal.Messages();
  record.phaseSeconds = timed.Seconds();
  record.seconds = seconds;
  record.simulated = setting.simulated;
  result.journal = journal.Entries();
  return result;
}

}  // namespace

JournaledDownload RunJournaledDownload(ImageStore& store, Ui& ui, PortOpener& ports, Clock& clock,
                                       LinkState& link, std::span<const uint8_t> flashToolImage,
                                       const DownloadSetting& setting, DownloadPhases* phases) {
  return RunSession(ui, ports, clock, link, setting, phases,
                    [&](PhaseContext& ctx, DownloadPhases& steps) {
                      return RunDownload(store, ctx, flashToolImage, steps);
                    });
}

JournaledDownload RunJournaledDownloadOfLoadedSet(const ImageStore& store, Ui& ui,
                                                  PortOpener& ports, Clock& clock, LinkState& link,
                                                  std::span<const uint8_t> flashToolImage,
                                                  const DownloadSetting& setting,
                                                  DownloadPhases* phases) {
  return RunSession(ui, ports, clock, link, setting, phases,
                    [&](PhaseContext& ctx, DownloadPhases& steps) {
                      return RunDownloadOfLoadedSet(store, ctx, flashToolImage, steps);
                    });
}

}  // namespace q9
