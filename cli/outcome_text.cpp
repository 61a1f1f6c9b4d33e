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


}  // namespace q9::cli
