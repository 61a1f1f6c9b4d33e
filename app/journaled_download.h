#pragma once
// A whole Download as both faces run it, with everything it leaves behind: the verdict, its
// ending in words, the journal of what it showed, and the record (the window's Details and
// q9flash's --log line). GUI-free, so that its rules are tested without a window.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "app/download_command.h"
#include "app/download_ending.h"
#include "app/download_journal.h"
#include "app/download_phases.h"
#include "app/download_record.h"
#include "images/image_store.h"
#include "serial/download_checks.h"
#include "serial/link_state.h"
#include "serial/port_details.h"
#include "serial/port_trace.h"
#include "serial/serial_port.h"
#include "serial/stop_request.h"

namespace q9 {

// What the user can do about a port that did not open, in the window's words; empty when
// there is nothing to say.
std::string OpenErrorHint(OpenError error);

// What the front end gives a Download beyond the images.
struct DownloadSetting {
  PortDetails port;                   // the name opened, and what the system knows of it
  std::string label;                  // names the port in the record; empty: the name opened
  std::vector<RecordedFile> files;    // the set's files, for the record
  bool simulated = false;             // the clock is the simulated machine's
  const StopRequest* stop = nullptr;  // ends the Download at its next safe point
  // Hears each phase's name as it begins (on the Download's thread).
  std::function<void(const std::string& phase)> phaseBegins;
  // What the Download checks and which way it writes; ramFlashTool empty: the original way.
  DownloadChecks checks;
  bool forcedImage = false;  // the MCU image goes without the look at its start (for the record)
  TraceSink* trace = nullptr;  // every byte on the port, with the phase it belongs to
  std::string traceLabel;      // starts each trace line where several ports share the sink
  // Names this program in the message about a failure of its own.
  std::string programName = "q9updater";
  // What the user can do about a port that did not open, in this face's words.
  std::string (*openErrorHint)(OpenError) = OpenErrorHint;
};

struct JournaledDownload {
  PortDetails port;  // the port it ran on, as the system described it
  DownloadOutcome outcome;
  DownloadEnding ending;  // the one wording of the ending: the strip, the summary, the record
  std::vector<JournalEntry> journal;
  DownloadRecord record;
  bool began = false;  // a port was opened
};

// One Download session, as both the window and q9flash run it: the phases on `phases` (the
// machine's unless given), with its journal, its ending in words and its record. The machine
// is held from the first phase to the last. `link` is the front end's: the polarity found
// and the chip kind carry over to its next Download.
//
// The window's Download (Button2Click): the HEX file is read again first.
JournaledDownload RunJournaledDownload(ImageStore& store, Ui& ui, PortOpener& ports, Clock& clock,
                                       LinkState& link, std::span<const uint8_t> flashToolImage,
                                       const DownloadSetting& setting,
                                       DownloadPhases* phases = nullptr);
// The Download of a set loaded just before and unchanged meanwhile (q9flash, where several
// machines take one set at once): nothing is read again or written to the store.
JournaledDownload RunJournaledDownloadOfLoadedSet(const ImageStore& store, Ui& ui,
                                                  PortOpener& ports, Clock& clock, LinkState& link,
                                                  std::span<const uint8_t> flashToolImage,
                                                  const DownloadSetting& setting,
                                                  DownloadPhases* phases = nullptr);

// The record's verdict: "OK!", "stopped", or "ERROR!" for every other ending.
const char* RecordedVerdict(Verdict verdict);


}  // namespace q9
