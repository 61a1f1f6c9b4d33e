#pragma once
// How a Download ended, in the few words a technician reads from across the bench: OK!,
// ERROR! or Stopped, the reason on one line and how long it took. Only a Download that
// wrote the machine ends OK!; one that stopped with a message (the port, the machine, a
// write) ends as an error, with that message as its reason.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/download_command.h"
#include "app/download_journal.h"
#include "app/timed_phases.h"
#include "serial/download_checks.h"

namespace q9 {

struct DownloadEnding {
  enum class Kind : uint8_t {
    NotStarted,  // refused before a port was opened (nothing loaded, a failed load)
    Ok,
    Error,
    Stopped,
  };
  Kind kind = Kind::NotStarted;
  std::string reason;  // one line
  double seconds = 0;  // on the Download's clock
  bool simulated = false;
  // After a stop: what it left on the machine and what to do ("... Download again before
  // the machine is used"); empty otherwise.
  std::string leaves = {};
  // After a failure: what to do next (app/next_step.h); empty when the reason says it all.
  std::string next = {};
};

// What a stop in `phase` left on the machine, and what to do; `opened` tells whether a port
// was opened at all.
std::string StoppedMachineHint(DownloadPhase phase, bool opened);

// What the Download is doing, in words: "Erasing the Q9 flash"; "Starting" before its first
// step.
std::string DoingInWords(std::optional<ProgressStep> step);

// What a Download's end came to. `phase` is the last phase begun (empty: none began, the
// Download was refused); `findings` what it found on the machine. A Download that had
// failed before it was stopped stays an error ("#3 not found, then stopped while ...").
DownloadEnding EndingOf(Verdict verdict, std::string_view phase, const DownloadJournal& journal,
                        const DownloadFindings& findings, uint8_t chipKind);

// The failure a status line names after its "ERROR!" ("#2,#3 not found"); empty when the
// line holds no failure.
std::string FailureAfterError(std::string_view statusText);

}  // namespace q9
