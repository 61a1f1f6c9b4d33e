#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>

#include "cli/port_reader.h"
#include "serial/tty_port.h"

namespace q9::cli {
namespace {

constexpr const char* kPtySlaves = "/dev/pts/";

// Whether `pid` holds the master of the pseudo-terminal numbered `index`: /proc tells each
// master's number in its fd's "tty-index".
bool HoldsPtyMaster(long pid, const std::string& index) {
  const std::string proc = "/proc/" + std::to_string(pid);
  DIR* fds = opendir((proc + "/fd").c_str());
  if (!fds) return false;
  bool found = false;
  while (const dirent* fd = readdir(fds)) {
    if (fd->d_name[0] == '.') continue;
    char target[PATH_MAX];
    const ssize_t n = readlink((proc + "/fd/" + fd->d_name).c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    const std::string link(target, static_cast<size_t>(n));
    if (link != "/dev/ptmx" && link != "/dev/pts/ptmx") continue;
    std::ifstream info(proc + "/fdinfo/" + fd->d_name);
    for (std::string line; std::getline(info, line);) {
      const size_t number = line.find_first_not_of(" \t", 10);
      if (line.rfind("tty-index:", 0) == 0 && number != std::string::npos && line.substr(number) == index)
        found = true;
    }
    if (found) break;
  }
  closedir(fds);
  return found;
}

}  // namespace

std::optional<PortHolder> OtherReaderOf(const std::string& port) {
  std::optional<PortHolder> holder = FindPortHolder(port);
  if (!holder || holder->pid <= 0) return std::nullopt;
  char resolved[PATH_MAX];
  const std::string path = TtyPathFor(port);
  const std::string device = realpath(path.c_str(), resolved) ? std::string(resolved) : path;
  if (device.rfind(kPtySlaves, 0) == 0 && HoldsPtyMaster(holder->pid, device.substr(std::string(kPtySlaves).size())))
    return std::nullopt;
  return holder;
}

}  // namespace q9::cli
