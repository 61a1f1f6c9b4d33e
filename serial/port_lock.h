#pragma once
// One machine, one writer: who holds a serial port, and the locks this updater takes on one.
// On Linux a port is held in two ways at once: the UUCP convention (a lock file
// /run/lock/LCK..ttyUSB0, or in /var/lock, holding the holder's PID), which other serial
// programs keep too, and an exclusive flock on the open tty, which holds for root as well.
// On Windows the system itself opens a COM port for one program at a time.
#include <memory>
#include <optional>
#include <string>

namespace q9 {

struct PortHolder {
  long pid = 0;         // 0 when not known
  std::string program;  // empty when not known
};

// Who holds the port a name opens (as --port or the port list gives it), where the system
// tells: the PID of its lock file while that process runs, else a process that has the
// device open; never this process. Nothing when no other is known to hold it.
std::optional<PortHolder> FindPortHolder(const std::string& portName);

// "PID 1234 (picocom)", or "PID 1234" when the program is not known.
std::string PortHolderText(const PortHolder& holder);

// The reason an open was refused: "in use by PID 1234 (picocom)", "in use by PID 1234",
// or "in use by another program" when the holder is not known.
std::string InUseReason(const std::optional<PortHolder>& holder);

#ifndef _WIN32
// The lock file of one device, held by this process while the object lives.
class PortLockFile {
 public:
  // Takes the lock file of the device at `devicePath` (links followed): created exclusively
  // with this process's PID, or taken over from a process that no longer runs. One this
  // process holds already counts as taken. Nullptr when another running process holds it
  // (its PID and program in *holder), and also when there is no lock folder this process
  // may write: the flock on the open tty then stands alone.
  static std::unique_ptr<PortLockFile> Take(const std::string& devicePath,
                                            std::optional<PortHolder>* holder);
  // The same in another lock folder, for tests.
  static std::unique_ptr<PortLockFile> TakeIn(const std::string& lockDir,
                                              const std::string& devicePath,
                                              std::optional<PortHolder>* holder);
  ~PortLockFile();  // removes the file, when this object created it and it still holds our PID
  PortLockFile(const PortLockFile&) = delete;
  PortLockFile& operator=(const PortLockFile&) = delete;

  const std::string& Path() const { return path_; }

 private:
  PortLockFile(std::string path, bool created) : path_(std::move(path)), created_(created) {}
  std::string path_;
  bool created_;
};

// "LCK..ttyUSB0" for /dev/ttyUSB0; a device in a folder below /dev has the '/' of its name
// turned into '_' ("LCK..pts_3").
std::string LockFileName(const std::string& devicePath);

// An exclusive flock on an open tty, without waiting: false when another open of the
// device holds one, in this process or another.
bool LockOpenTty(int fd);
#endif

}  // namespace q9
