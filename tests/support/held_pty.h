#pragma once
// A pseudo-terminal whose port another process holds, as a terminal program left open on a
// machine's port would: a child of the test opens the pty's port (and with `Flock` takes the
// exclusive flock an updater takes) and keeps it until the object goes. The test itself
// keeps only the pty's other end, so the child is the one process with the port open.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace q9::test {

class HeldPty {
 public:
  enum class Hold { Open, Flock };

  explicit HeldPty(Hold hold) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    const std::string path = ptsname(master_);
    int ready[2];
    if (pipe(ready) != 0) return;
    child_ = fork();
    if (child_ == 0) {
      // The pty's other end stays with the test: the child holds the port alone.
      close(master_);
      close(ready[0]);
      const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
      const bool held = fd >= 0 && (hold == Hold::Open || flock(fd, LOCK_EX | LOCK_NB) == 0);
      const char answer = held ? 'y' : 'n';
      if (write(ready[1], &answer, 1) != 1) _exit(1);
      close(ready[1]);
      for (;;) pause();
    }
    close(ready[1]);
    char answer = 'n';
    if (child_ > 0 && read(ready[0], &answer, 1) == 1 && answer == 'y') path_ = path;
    close(ready[0]);
  }
  ~HeldPty() {
    if (child_ > 0) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  HeldPty(const HeldPty&) = delete;
  HeldPty& operator=(const HeldPty&) = delete;

  // The port's name; empty when the child could not take it.
  const std::string& Path() const { return path_; }
  long HolderPid() const { return child_; }

 private:
  int master_ = -1;
  pid_t child_ = -1;
  std::string path_;
};

}  // namespace q9::test
