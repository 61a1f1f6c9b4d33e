// ports: the port list, one item per line, the first one being the one selected. With
// --long, what the system knows of each port besides: a USB adapter's VID:PID, maker,
// product and serial number, and its /dev/serial/by-id name (Linux) or friendly name
// (Windows), so that one of several identical-looking adapters can be told apart.
#include <iostream>
#include <memory>

#include "cli/commands.h"
#include "serial/system_port.h"

namespace q9::cli {

void AddPortCommands(CLI::App& app, int& exitCode) {
  auto longForm = std::make_shared<bool>(false);
  auto* ports = app.add_subcommand("ports", "List the serial ports the updater would offer");
  ports->add_flag("--long", *longForm,
                  "with each port's USB IDs, maker, product, serial number and stable name");
  ports->callback([longForm, &exitCode] {
    if (*longForm) {
      for (const auto& port : DescribeSystemPorts()) std::cout << DescribePortLine(port) << '\n';
    } else {
      for (const auto& item : DiscoverPorts()) std::cout << item << '\n';
    }
    exitCode = 0;
  });
}

}  // namespace q9::cli
