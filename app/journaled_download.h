#pragma once
// A whole Download as the window runs it, with everything it leaves behind: the verdict,
// its ending in words, the journal of what it showed, and the record (the same as a --log
// line of q9flash). GUI-free, so that its rules are tested without a window.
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
#include "serial/link_state.h"
#include "serial/port_details.h"
#include "serial/serial_port.h"
#include "serial/stop_request.h"

namespace q9 {

// What the front end gives a Download beyond the images.
struct DownloadSetting {
  PortDetails port;                   // the name opened, and what the system knows of it
  std::vector<RecordedFile> files;    // the set's files, for the record
  bool simulated = false;             // the clock is the simulated machine's
  const StopRequest* stop = nullptr;  // ends the Download at its next safe point
  // Hears each phase's name as it begins (on the Download's thread).
  std::function<void(const std::string& phase)> phaseBegins;
  // The flash tool linked for RAM (DownloadChecks::ramFlashTool); empty: the original way.
  std::span<const uint8_t> ramFlashTool;
};

struct JournaledDownload {
  PortDetails port;  // the port it ran on, as the system described it
  DownloadOutcome outcome;
  DownloadEnding ending;
  std::vector<JournalEntry> journal;
  DownloadRecord record;
};

// Button2Click with the HEX reload, on `phases` (the machine's unless given). `link` is the
// window's: the polarity found and the chip kind carry over to the next Download as before.
JournaledDownload RunJournaledDownload(ImageStore& store, Ui& ui, PortOpener& ports, Clock& clock,
                                       LinkState& link, std::span<const uint8_t> flashToolImage,
                                       const DownloadSetting& setting,
                                       DownloadPhases* phases = nullptr);

// The record's verdict: "OK!", "stopped", or "ERROR!" for every other ending.
const char* RecordedVerdict(Verdict verdict);

// What the user can do about a port that did not open; empty when there is nothing to say.
std::string OpenErrorHint(OpenError error);

}  // namespace q9
