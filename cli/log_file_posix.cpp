#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include "cli/log_file.h"

namespace q9::cli {
namespace {

constexpr const char* kNotARegularFile = "not a regular file";

// Read access too, for the look at the last byte; a file that grants only writing is
// still appended to. Only a regular file is kept open: without a reader a FIFO would lose
// every line, or hold the writer for ever once its buffer is full, and a device is no
// record. O_NONBLOCK keeps the open itself from waiting for a FIFO's reader; a regular
// file ignores it. What the path names is looked at first, so that a device is not even
// opened, and again once open, in case it changed in between. An empty `why` with -1 means
// errno tells the reason.
int OpenForAppend(const std::string& path, std::string& why) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    why = kNotARegularFile;
    return -1;
  }
  constexpr int kFlags = O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC;
  int fd = open(path.c_str(), O_RDWR | kFlags, 0644);
  if (fd < 0 && errno == EACCES) fd = open(path.c_str(), O_WRONLY | kFlags, 0644);
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    close(fd);
    why = kNotARegularFile;
    return -1;
  }
  return fd;
}

bool EndsWithoutBreak(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_size == 0) return false;
  char last = '\n';
  return pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n';
}

bool WriteAll(int fd, const std::string& text) {
  size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t n = write(fd, text.data() + sent, text.size() - sent);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Cuts a write that failed part-way back to where it began: the file keeps whole lines.
bool WriteWholeOrNothing(int fd, const std::string& text) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  if (WriteAll(fd, text)) return true;
  const int code = errno;
  // Where even this fails, the next writer ends the cut line before its own.
  const bool cut = ftruncate(fd, st.st_size) == 0;
  (void)cut;
  errno = code;
  return false;
}

// Another writer holds the lock only for one write; one that holds it longer has hung, and
// the Download's record must not hang with it.
bool LockWithin(int fd, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) {
      errno = EWOULDBLOCK;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The reason for errno in words; unlike strerror, safe on several threads at once.
std::string Reason(int code) { return std::error_code(code, std::generic_category()).message(); }

}  // namespace

std::string CheckLogWritable(const std::string& path) {
  std::string why;
  const int fd = OpenForAppend(path, why);
  if (fd < 0) return why.empty() ? Reason(errno) : why;
  close(fd);
  return {};
}

std::string AppendLogLine(const std::string& path, const std::string& line,
                          std::chrono::milliseconds lockWait) {
  std::string why;
  const int fd = OpenForAppend(path, why);
  if (fd < 0) return why.empty() ? Reason(errno) : why;
  std::string error;
  if (!LockWithin(fd, lockWait)) {
    error = errno == EWOULDBLOCK ? kLogLockedTooLong : Reason(errno);
  } else {
    const std::string text = (EndsWithoutBreak(fd) ? "\n" : "") + line + "\n";
    if (!WriteWholeOrNothing(fd, text)) error = Reason(errno);
    flock(fd, LOCK_UN);
  }
  if (close(fd) != 0 && error.empty()) error = Reason(errno);
  return error;
}

}  // namespace q9::cli
