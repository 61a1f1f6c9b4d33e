#include "gui/port_choice.h"

#include <algorithm>

#include "serial/serial_port.h"

namespace q9::gui {
namespace {

// The list's stand-in when the system has no port at all.
constexpr const char* kNoPortItem = "no COM";

int IndexOf(const std::vector<std::string>& items, const std::string& name) {
  const auto at = std::find(items.begin(), items.end(), name);
  return at == items.end() ? -1 : static_cast<int>(at - items.begin());
}

}  // namespace

bool IsBuiltInUart(const std::string& name, const std::vector<PortDetails>& details) {
  if (name.rfind("/dev/ttyS", 0) == 0) return true;
  const PortDetails* d = FindPortDetails(details, name);
  // A COM port the system describes without a USB device behind it.
  return d && d->vendorId.empty() && name.rfind("COM", 0) == 0;
}

PortChoice ChoosePort(const std::vector<std::string>& items, const std::vector<PortDetails>& details,
                      const std::string& remembered, bool simulator,
                      const std::function<bool(const std::string&)>& pathExists) {
  PortChoice choice;
  if (items.size() == 1 && items[0] == kNoPortItem) {
    choice.index = 0;  // says that there is none; it opens nothing
    return choice;
  }
  if (!remembered.empty()) {
    const int index = IndexOf(items, remembered);
    if (index >= 0) {
      if (!IsBuiltInUart(remembered, details)) choice.index = index;
    } else if (remembered.front() == '/' && pathExists && pathExists(remembered)) {
      choice.typedText = remembered;  // a by-id name or a pty: not listed, but there
    } else {
      choice.missing = remembered;
    }
    return choice;
  }
  if (simulator) {
    choice.index = IndexOf(items, kSimulatedPortName);
    return choice;
  }
  // The only adapter there is; a port the system does not describe may be one too.
  int candidate = -1, candidates = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i] == kSimulatedPortName || IsBuiltInUart(items[i], details)) continue;
    const PortDetails* d = FindPortDetails(details, items[i]);
    if (d && d->vendorId.empty()) continue;
    candidate = static_cast<int>(i);
    ++candidates;
  }
  if (candidates == 1) choice.index = candidate;
  return choice;
}

std::string NoPortText(const std::string& missing) {
  if (!missing.empty()) return missing + " is not connected: plug the adapter in or choose a port";
  return "Choose the machine's port, then Download (F5)";
}

}  // namespace q9::gui
