#pragma once
// The command line's Stop: SIGINT, SIGTERM and SIGHUP (Ctrl+C and Ctrl+Break on Windows) set
// the process's stop request, which every running Download looks at (serial/stop_request.h).
// The first ends each port at its next safe point; a second one also cuts the reset pulses
// short, so the command ends at once, its records still written.
#include "serial/stop_request.h"

namespace q9::cli {

// The request the handlers set.
StopRequest& ProcessStopRequest();

// Installs the handlers; once per process, before the first port is opened.
void CatchStopSignals();

// The exit status for the signal that came first: 130 for SIGINT (and Ctrl+C or Ctrl+Break),
// 143 for SIGTERM, 129 for SIGHUP; 0 when none came.
int StopExitStatus();

// The signal's name for the messages ("SIGINT"); empty when none came.
const char* StopSignalName();

}  // namespace q9::cli
