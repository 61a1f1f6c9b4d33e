#pragma once
// The --sim-* options of the commands that run on a machine: they describe the built-in
// simulated machine (--port sim) and mean nothing on a port.
#include <CLI/CLI.hpp>
#include <memory>
#include <vector>

#include "app/download_target.h"

namespace q9::cli {

// Adds them to `cmd`, filling `sim`; returns them, so that a command can refuse them on a
// port of the system. A build without the simulated machine offers none.
std::shared_ptr<std::vector<CLI::Option*>> AddSimulationOptions(CLI::App& cmd, SimulationOptions& sim);

}  // namespace q9::cli
