#include "cli/commands.h"

namespace q9::cli {

void AddDownloadCommand(CLI::App& /*app*/, int& /*exitCode*/) {}

}  // namespace q9::cli
