#pragma once
// A Download's record as text for people: the window's Details panel, its Copy and the text
// form of Save report. The same facts as the record's JSON line, plus the time of each
// status line, message and hint.
#include <string>
#include <vector>

#include "app/download_ending.h"
#include "app/download_journal.h"
#include "app/download_record.h"
#include "serial/port_details.h"

namespace q9 {

// The ending's word as the strip shows it: "OK!", "ERROR!", "Stopped", "Not started".
const char* EndingWord(DownloadEnding::Kind kind);

// "34.6 s", with " (simulated)" for the simulated machine's time.
std::string SecondsText(double seconds, bool simulated);

// The report, one line per fact; `port` carries what the system told of the port.
std::vector<std::string> RecordTextLines(const DownloadRecord& record, const DownloadEnding& ending,
                                         const std::vector<JournalEntry>& journal,
                                         const PortDetails& port);

}  // namespace q9
