#include "serial/port_lock.h"

namespace q9 {

std::string InUseReason(const std::optional<PortHolder>& holder) {
  if (!holder || holder->pid <= 0) return "in use by another program";
  std::string reason = "in use by PID " + std::to_string(holder->pid);
  if (!holder->program.empty()) reason += " (" + holder->program + ")";
  return reason;
}

}  // namespace q9
