// Linux: a port is its character device's number, whatever path reaches it.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "serial/port_identity.h"
#include "serial/tty_port.h"

namespace q9 {

std::string PortIdentity(const std::string& name) {
  struct stat info {};
  if (name.empty() || stat(TtyPathFor(name).c_str(), &info) != 0 || !S_ISCHR(info.st_mode))
    return {};
  return "device " + std::to_string(major(info.st_rdev)) + ":" +
         std::to_string(minor(info.st_rdev));
}

}  // namespace q9
