#pragma once
// The verdict as q9flash's lines name it. What a stop left on the machine is worded in
// app/download_ending.h, for both faces.
#include <string>

#include "app/download_command.h"
#include "app/download_ending.h"
#include "serial/serial_port.h"

namespace q9::cli {

// The verdict as the summary line and --json's "result" give it: "OK!", "Stopped", or
// "ERROR!" (also for a Download that ended before its verdict).
const char* ResultText(Verdict verdict);

// What the user can do about a port that did not open, in the command line's words; empty
// when there is nothing to say.
std::string OpenErrorHintForShell(OpenError error);

}  // namespace q9::cli
