#include "cli/commands.h"

namespace q9::cli {

void AddFileCommands(CLI::App& /*app*/, int& /*exitCode*/) {}

}  // namespace q9::cli
