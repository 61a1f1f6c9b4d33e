// Who holds a port, for the check command: the port lock's own lookup (lock file, then the
// processes that have the device open), in the words the check prints.
#include "serial/port_lock.h"
#include "serial/system_port.h"

namespace q9 {

std::string DescribePortHolder(const std::string& name) {
  const std::optional<PortHolder> holder = FindPortHolder(name);
  return holder && holder->pid > 0 ? PortHolderText(*holder) : std::string();
}

}  // namespace q9
