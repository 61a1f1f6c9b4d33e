#include "cli/outcome_text.h"

namespace q9::cli {

const char* ResultText(Verdict verdict) {
  switch (verdict) {
    case Verdict::Ok: return "OK!";
    case Verdict::Stopped: return "Stopped";
    case Verdict::Error:
    case Verdict::None: break;
  }
  return "ERROR!";
}

std::string OpenErrorHintForShell(OpenError error) {
  switch (error) {
    case OpenError::NotFound:
      return "Plug the USB serial adapter in; q9flash ports lists the ports there are.";
    case OpenError::PermissionDenied:
      return "Your user may not use this port: add it to the dialout group "
             "(sudo usermod -aG dialout $USER) and log in again.";
    case OpenError::Busy:
      return "Close the program that holds the port (a terminal, another updater), then "
             "Download again.";
    case OpenError::NotASerialPort: return "Name a serial port; q9flash ports lists them.";
    case OpenError::None:
    case OpenError::Other: break;
  }
  return {};
}

std::string StoppedMachineHint(DownloadPhase phase, bool opened) {
  if (!opened) return "nothing was sent to the machine";
  switch (phase) {
    case DownloadPhase::FlashTool:
      return "the MCU's flash may be erased or part-written: Download again before the "
             "machine is used";
    case DownloadPhase::Q9Flash:
      return "the Q9 flash is not whole and the MCU holds the flash tool: Download again "
             "before the machine is used";
    case DownloadPhase::Mcu:
      return "the MCU's program is not whole or not started: Download again before the "
             "machine is used";
    case DownloadPhase::None: break;
  }
  return "Download again before the machine is used";
}

}  // namespace q9::cli
