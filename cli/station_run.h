#pragma once
// `q9flash station`: each station waits for machines on its adapter and Downloads the one
// loaded set into each as it comes, once, with a summary line and its counters after each.
// Several stations run at once, a thread each; Ctrl+C ends every one at a safe point.
#include <memory>
#include <string>
#include <vector>

#include "app/download_target.h"
#include "cli/download_options.h"
#include "cli/port_download.h"
#include "serial/port_details.h"

namespace q9::cli {

struct Station {
  std::string label;    // its lines' prefix, its counters' name and its records' port
  std::string port;     // a port named on the command line; empty for a station by serial
  std::string serial;   // the adapter's USB serial number; empty for a station by port
  std::unique_ptr<DownloadTarget> target;
};

// The port of the adapter with serial number `serial` among `ports`; empty where none has
// it. Never another adapter's: a station bound to a serial waits for its own.
std::string PortWithSerial(const std::vector<PortDetails>& ports, const std::string& serial);

// Runs the stations until each made `options.station.units` Downloads or a stop came.
// The exit status: the stop's, else 0 when every Download ended OK!, 1 otherwise.
int RunStations(const DownloadOptions& options, const SharedDownload& shared, std::vector<Station>& stations);

}  // namespace q9::cli
