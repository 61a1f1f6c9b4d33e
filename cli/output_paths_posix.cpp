#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "cli/output_paths.h"

namespace q9::cli {
namespace {

PathLook LookOf(const struct stat& st) {
  PathLook look;
  look.device = static_cast<uint64_t>(st.st_dev);
  look.file = static_cast<uint64_t>(st.st_ino);
  if (S_ISREG(st.st_mode)) look.kind = PathLook::Kind::Regular;
  else if (S_ISDIR(st.st_mode)) look.kind = PathLook::Kind::Folder;
  else if (S_ISFIFO(st.st_mode)) look.kind = PathLook::Kind::Fifo;
  else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) look.kind = PathLook::Kind::Device;
  else look.kind = PathLook::Kind::Other;
  return look;
}

std::string Reason(int code) { return std::error_code(code, std::generic_category()).message(); }

}  // namespace

PathLook LookAtPath(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) return LookOf(st);
  PathLook look;
  // A link that points nowhere would be written through: it is no free name.
  if (errno == ENOENT && lstat(path.c_str(), &st) == 0) {
    look.kind = PathLook::Kind::Other;
    return look;
  }
  if (errno == ENOENT || errno == ENOTDIR) return look;
  look.kind = PathLook::Kind::Unknown;
  look.why = Reason(errno);
  return look;
}

std::optional<PathLook> LookAtStandardOutput() {
  struct stat st {};
  if (fstat(STDOUT_FILENO, &st) != 0) return std::nullopt;
  return LookOf(st);
}

std::FILE* OpenRegularFileForWriting(const std::string& path, std::string& why) {
  // Not emptied before it is known to be a regular file; O_NONBLOCK keeps the open from
  // waiting for a FIFO's reader.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    why = Reason(errno);
    return nullptr;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    why = "not a regular file";
    return nullptr;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (ftruncate(fd, 0) != 0 || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    why = Reason(errno);
    close(fd);
    return nullptr;
  }
  std::FILE* file = fdopen(fd, "wb");
  if (!file) {
    why = Reason(errno);
    close(fd);
  }
  return file;
}

}  // namespace q9::cli
