#pragma once
// `q9flash download`: loads the firmware set once, then Downloads it into every port given,
// all at the same time, each on a thread of its own with its own Ui (its lines prefixed
// with its name when there are several), and ends with a summary line per port. One
// machine's failure, a stuck port or an unplugged adapter holds up no other.
#include "cli/download_options.h"

namespace q9::cli {

// The exit status: 0 only when every machine ended OK! (and its dump and record were
// written), 1 otherwise. Throws CLI::ValidationError for what the command line got wrong.
int RunDownloads(const DownloadOptions& options);

}  // namespace q9::cli
