// Windows: a port is its COM number, however the name is written.
#include "serial/port_identity.h"

namespace q9 {

std::string PortIdentity(const std::string& name) { return ComPortIdentity(name); }

}  // namespace q9
