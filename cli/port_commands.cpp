#include "cli/commands.h"

namespace q9::cli {

void AddPortCommands(CLI::App& /*app*/, int& /*exitCode*/) {}

}  // namespace q9::cli
