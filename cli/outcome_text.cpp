#include "cli/outcome_text.h"

#include "app/journaled_download.h"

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

// Only where the window names its own controls are the words the command line's.
std::string OpenErrorHintForShell(OpenError error) {
  switch (error) {
    case OpenError::NotFound:
      return "Plug the USB serial adapter in; q9flash ports lists the ports there are.";
    case OpenError::NotASerialPort: return "Name a serial port; q9flash ports lists them.";
    default: return OpenErrorHint(error);
  }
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
