#include "serial/port_lock.h"

namespace q9 {

std::string PortHolderText(const PortHolder& holder) {
  std::string text = "PID " + std::to_string(holder.pid);
  if (!holder.program.empty()) text += " (" + holder.program + ")";
  return text;
}

std::string InUseReason(const std::optional<PortHolder>& holder) {
  if (!holder || holder->pid <= 0) return "in use by another program";
  return "in use by " + PortHolderText(*holder);
}

}  // namespace q9
