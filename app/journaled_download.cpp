#include "app/journaled_download.h"

#include <memory>

#include "app/timed_phases.h"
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

JournaledDownload RunJournaledDownload(ImageStore& store, Ui& ui, PortOpener& ports, Clock& clock,
                                       LinkState& link, std::span<const uint8_t> flashToolImage,
                                       const DownloadSetting& setting, DownloadPhases* phases) {
  JournaledDownload result;
  result.port = setting.port;
  DownloadJournal journal(ui, clock);
  WatchingOpener opener(ports);
  journal.SetHintSource([&opener] { return OpenErrorHint(opener.TakeLastError()); });

  MachinePhases machine;
  std::string phase;  // the last one begun
  TimedPhases timed(phases ? *phases : machine, [&](const char* name) {
    phase = name;
    if (setting.phaseBegins) setting.phaseBegins(phase);
  });

  // The chip kind is the last one probed, as before; the record names only one probed now.
  LinkState runLink = link;
  runLink.chipKind = 0;
  DownloadFindings findings;
  DownloadChecks checks;
  checks.ramFlashTool = setting.ramFlashTool;
  PhaseContext ctx{journal, opener, clock, runLink, setting.port.name, checks, &findings, setting.stop};

  DownloadRecord& record = result.record;
  record.utcTime = UtcTimeNow();
  journal.Begin();
  result.outcome = RunDownload(store, ctx, flashToolImage, timed);
  const double seconds = journal.ElapsedMs() / 1000.0;

  link.dtrInverted = runLink.dtrInverted;
  if (runLink.chipKind != 0) link.chipKind = runLink.chipKind;

  if (result.outcome.verdict == Verdict::Stopped) phase = PhaseName(result.outcome.stoppedIn);
  result.ending = EndingOf(result.outcome.verdict, phase, journal, findings, runLink.chipKind);
  result.ending.seconds = seconds;
  result.ending.simulated = setting.simulated;

  record.port = setting.port.name;
  record.adapterSerial = setting.port.serial;
  record.files = setting.files;
  record.chipKind = runLink.chipKind;
  record.findings = findings;
  record.verdict = RecordedVerdict(result.outcome.verdict);
  if (result.outcome.verdict == Verdict::Stopped)
    record.stoppedIn = PhaseName(result.outcome.stoppedIn);
  record.lines = {journal.Line(1), journal.Line(2), journal.Line(3)};
  record.messages = journal.Messages();
  record.phaseSeconds = timed.Seconds();
  record.seconds = seconds;
  record.simulated = setting.simulated;
  result.journal = journal.Entries();
  return result;
}

}  // namespace q9
