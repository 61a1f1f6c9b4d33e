#pragma once
// What a programming phase (ProgramMcu, DownloadQ9Flash) is given: where to show progress,
// how to open the port the user named, the clock to wait on, the link state that lives
// across phases and Downloads, the checks a front end asked for, where to note what was
// found, and the request that stops it.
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
};

}  // namespace q9
