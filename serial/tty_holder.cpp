// Who holds a tty on Linux: the UUCP lock file that serial programs leave in /run/lock names
// a process, and /proc shows every process that has the device open.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "serial/system_port.h"
#include "serial/tty_port.h"

namespace q9 {
namespace {

namespace fs = std::filesystem;

std::string ProgramOf(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

std::string Holder(const std::string& pid) {
  const std::string program = ProgramOf(pid);
  return "PID " + pid + (program.empty() ? "" : " (" + program + ")");
}

// A process alive under the PID a lock file gives, or empty.
std::string LockFileHolder(const std::string& ttyName) {
  for (const char* dir : {"/run/lock", "/var/lock"}) {
    std::ifstream in(std::string(dir) + "/LCK.." + ttyName);
    long pid = 0;
    if (!(in >> pid) || pid <= 0) continue;
    const std::string text = std::to_string(pid);
    std::error_code ec;
    if (fs::exists("/proc/" + text, ec) && pid != static_cast<long>(getpid())) return Holder(text);
  }
  return {};
}

std::string OpenFileHolder(const fs::path& device) {
  std::error_code ec;
  const std::string self = std::to_string(getpid());
  for (const auto& process : fs::directory_iterator("/proc", ec)) {
    const std::string pid = process.path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == self)
      continue;
    std::error_code fdError;
    for (const auto& fd : fs::directory_iterator(process.path() / "fd", fdError)) {
      std::error_code linkError;
      if (fs::read_symlink(fd.path(), linkError) == device) return Holder(pid);
    }
  }
  return {};
}

}  // namespace

std::string DescribePortHolder(const std::string& name) {
  std::error_code ec;
  fs::path device = fs::canonical(TtyPathFor(name), ec);
  if (ec) return {};
  const std::string byLock = LockFileHolder(device.filename().string());
  return byLock.empty() ? OpenFileHolder(device) : byLock;
}

}  // namespace q9
