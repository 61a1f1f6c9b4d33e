#pragma once
// A Download's ending in words, for the summary line, the record and the hints.
#include <string>
#include <vector>

#include "app/download_command.h"

namespace q9::cli {

// The verdict as the summary line and --json's "result" give it: "OK!", "Stopped", or
// "ERROR!" (also for a Download that ended before its verdict).
const char* ResultText(Verdict verdict);

// Why a Download did not end OK!, in one line, as the window's strip says it: "stopped in
// q9-flash"; the first message box's text; or, without one, the status line that carries
// the ERROR!. Empty for OK!.
std::string OutcomeReason(Verdict verdict, DownloadPhase stoppedIn,
                          const std::vector<std::string>& messages,
                          const std::vector<std::string>& lines);

// What a stop in `phase` left on the machine, and what to do; `opened` tells whether a
// port was opened at all.
std::string StoppedMachineHint(DownloadPhase phase, bool opened);

}  // namespace q9::cli
