#include "serial/port_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "serial/tty_port.h"

namespace q9 {
namespace {

constexpr const char* kLockDirs[] = {"/run/lock", "/var/lock"};

// The device a path names, links followed; the path itself when it names nothing.
std::string Canonical(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

// A process that has ended but not been reaped yet (a zombie) still answers kill(pid, 0),
// and holds nothing any more.
bool Runs(long pid) {
  if (pid <= 0 || (kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM)) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  const size_t end = text.rfind(") ");  // after the program's name, which may hold anything
  return end == std::string::npos || end + 2 >= text.size() ||
         (text[end + 2] != 'Z' && text[end + 2] != 'X');
}

std::string ProgramOf(long pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// The PID a lock file holds: ten characters of decimal text (the HDB UUCP form), read
// leniently; 0 when it holds none.
long PidIn(const std::string& lockPath) {
  std::ifstream in(lockPath);
  long pid = 0;
  if (!(in >> pid) || pid < 0) return 0;
  return pid;
}

// A process other than this one that has the device open.
std::optional<PortHolder> ProcessWithDeviceOpen(const std::string& device) {
  DIR* proc = opendir("/proc");
  if (!proc) return std::nullopt;
  std::optional<PortHolder> found;
  const long self = getpid();
  while (!found) {
    const dirent* entry = readdir(proc);
    if (!entry) break;
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (*end != '\0' || pid <= 0 || pid == self) continue;
    const std::string fds = "/proc/" + std::string(entry->d_name) + "/fd";
    DIR* dir = opendir(fds.c_str());
    if (!dir) continue;
    while (const dirent* fd = readdir(dir)) {
      char target[PATH_MAX];
      const ssize_t n = readlink((fds + "/" + fd->d_name).c_str(), target, sizeof target - 1);
      if (n > 0 && device.compare(0, std::string::npos, target, static_cast<size_t>(n)) == 0) {
        found = PortHolder{pid, ProgramOf(pid)};
        break;
      }
    }
    closedir(dir);
  }
  closedir(proc);
  return found;
}

}  // namespace

std::string LockFileName(const std::string& devicePath) {
  std::string name = devicePath.rfind("/dev/", 0) == 0
                         ? devicePath.substr(5)
                         : devicePath.substr(devicePath.rfind('/') + 1);
  for (char& c : name)
    if (c == '/') c = '_';
  return "LCK.." + name;
}

std::optional<PortHolder> FindPortHolder(const std::string& portName) {
  const std::string device = Canonical(TtyPathFor(portName));
  // A lock file of our own (a Download holds it from its first phase to its last) tells
  // nothing of who keeps the device itself from opening: that is another process.
  const long self = getpid();
  for (const char* dir : kLockDirs) {
    const long pid = PidIn(std::string(dir) + "/" + LockFileName(device));
    if (pid != self && Runs(pid)) return PortHolder{pid, ProgramOf(pid)};
  }
  return ProcessWithDeviceOpen(device);
}

std::unique_ptr<PortLockFile> PortLockFile::Take(const std::string& devicePath,
                                                 std::optional<PortHolder>* holder) {
  for (const char* dir : kLockDirs)
    if (access(dir, W_OK) == 0) return TakeIn(dir, devicePath, holder);
  return nullptr;
}

std::unique_ptr<PortLockFile> PortLockFile::TakeIn(const std::string& lockDir,
                                                   const std::string& devicePath,
                                                   std::optional<PortHolder>* holder) {
  const std::string path = lockDir + "/" + LockFileName(Canonical(devicePath));
  const long self = getpid();
  char text[16];
  const int length = std::snprintf(text, sizeof text, "%10ld\n", self);
  // A stale file is removed and creation tried again; a third try means another program
  // keeps creating and removing it: leave the port to the flock.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      const bool written = write(fd, text, static_cast<size_t>(length)) == length;
      close(fd);
      if (written) return std::unique_ptr<PortLockFile>(new PortLockFile(path, true));
      unlink(path.c_str());
      return nullptr;
    }
    if (errno != EEXIST) return nullptr;
    const long pid = PidIn(path);
    if (pid == self) return std::unique_ptr<PortLockFile>(new PortLockFile(path, false));
    if (Runs(pid)) {
      if (holder) *holder = PortHolder{pid, ProgramOf(pid)};
      return nullptr;
    }
    unlink(path.c_str());
  }
  return nullptr;
}

PortLockFile::~PortLockFile() {
  if (created_ && PidIn(path_) == getpid()) unlink(path_.c_str());
}

bool LockOpenTty(int fd) { return flock(fd, LOCK_EX | LOCK_NB) == 0; }

}  // namespace q9
