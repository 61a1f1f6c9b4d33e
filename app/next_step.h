#pragma once
// What a technician does next after a Download that did not end OK!: one table from the kind
// of ending to its next step, for the window's strip and Details and for q9flash's hint line.
#include <string>

#include "app/download_journal.h"
#include "serial/download_checks.h"

namespace q9 {

// The next step after an ending that failed with `namedFailure` (the chips' verdict, e.g.
// "#3 not found"; empty when none) and the journal's messages; empty when there is nothing
// more to say than the message itself.
std::string NextStepAfter(const std::string& namedFailure, const DownloadJournal& journal);

}  // namespace q9
