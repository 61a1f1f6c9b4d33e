#pragma once
// Which port the window selects by itself, when the list is filled: never a port the user
// did not mean. The one remembered (or named on the command line) when it is present; with
// none remembered, the only USB serial adapter there is (or "sim" with the simulator); and
// never a built-in UART (ttyS*, a COM port with no USB device behind it), which on most PCs
// is the machine's own console or modem line. Otherwise nothing, and the strip says why.
#include <functional>
#include <string>
#include <vector>

#include "serial/port_details.h"

namespace q9::gui {

struct PortChoice {
  int index = -1;         // the item selected; -1: none
  std::string typedText;  // shown in the box when no item is: a remembered path that exists
  std::string missing;    // the remembered port that is not there now; empty: none
};

// `items` in the list's order; `remembered` the port last used (empty: none);
// `pathExists` tells whether a remembered path (a by-id name, a pty) is there now.
PortChoice ChoosePort(const std::vector<std::string>& items, const std::vector<PortDetails>& details,
                      const std::string& remembered, bool simulator,
                      const std::function<bool(const std::string&)>& pathExists);

// Whether `name` is a serial port built into the PC rather than a USB adapter.
bool IsBuiltInUart(const std::string& name, const std::vector<PortDetails>& details);

// What the strip says while no port is chosen: "COM7 is not connected: plug the adapter in
// or choose a port" for the `missing` one, or, with none missing, to choose one.
std::string NoPortText(const std::string& missing);

}  // namespace q9::gui
