#pragma once
// What a programming phase (ProgramMcu, DownloadQ9Flash) is given: where to show progress,
// how to open the port the user named, the clock to wait on, the link state that lives
// across phases and Downloads, the checks a front end asked for, where to note what was
// found, and the request that stops it.
#include <cstddef>
#include <string>

#include "ui/ui.h"
#include "serial/download_checks.h"
#include "serial/link_state.h"
#include "serial/serial_port.h"
#include "serial/stop_request.h"

namespace q9 {

struct PhaseContext {
  Ui& ui;
  PortOpener& ports;
  Clock& clock;
  LinkState& link;
  std::string portName;  // the port list's text when the Download started
  DownloadChecks checks{};
  DownloadFindings* findings = nullptr;  // filled in when given
  const StopRequest* stop = nullptr;     // none: the phases run to their end
  // The MCU image the Download writes last, by its size and the name it was loaded by: every
  // phase that erases the MCU's flash or loads the flash tool first refuses it, before
  // anything is erased, when the flash the bootloader reports is smaller. 0: the phase's own
  // image alone is checked.
  size_t mcuImageBytes = 0;
  std::string mcuImageName{};
};

}  // namespace q9
