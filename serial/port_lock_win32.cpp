// On Windows a COM port is opened for one program at a time by the system itself, for an
// administrator as for anyone; the system does not tell which program holds it.
#include "serial/port_lock.h"

namespace q9 {

std::optional<PortHolder> FindPortHolder(const std::string& /*portName*/) { return std::nullopt; }

}  // namespace q9
