// ports: the port list, one item per line, the first one being the one selected.
#include <iostream>

#include "cli/commands.h"
#include "serial/system_port.h"

namespace q9::cli {

void AddPortCommands(CLI::App& app, int& exitCode) {
  auto* ports = app.add_subcommand("ports", "List the serial ports the updater would offer");
  ports->callback([&exitCode] {
    for (const auto& item : DiscoverPorts()) std::cout << item << '\n';
    exitCode = 0;
  });
}

}  // namespace q9::cli
