#include "images/whole_file_writer.h"

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <random>
#include <system_error>

namespace q9 {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTemporaryMark = ".q9tmp-";
constexpr int kNameTries = 16;

std::string Reason(int error, const char* otherwise) {
  return error != 0 ? std::generic_category().message(error) : otherwise;
}

WholeFileWrite Failed(WholeFileWrite::Outcome outcome, std::string why) {
  return {outcome, std::move(why)};
}

// A new file at `path`, for writing: nothing of that name may exist yet, not even a link.
// The mode is the one any new file gets (0666 less the umask), as the file it becomes would.
std::FILE* CreateNewFile(const std::string& path) {
#ifdef _WIN32
  const int fd =
      _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd < 0) return nullptr;
  std::FILE* file = _fdopen(fd, "wb");
  if (!file) _close(fd);
#else
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, "wb");
  if (!file) close(fd);
#endif
  return file;
}

// "out.stb.q9tmp-" and sixteen hex digits no one can foresee.
std::string TemporaryNameFor(const fs::path& target) {
  std::random_device random;  // the system's own source
  const uint64_t value = (uint64_t{random()} << 32) | random();
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(value));
  return target.string() + kTemporaryMark + digits;
}

// Writes every part to `out` and closes it; the reason when a part did not all go.
WholeFileWrite WriteParts(std::FILE* out, std::initializer_list<std::span<const uint8_t>> parts) {
  bool written = true;
  int error = 0;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    errno = 0;
    if (std::fwrite(part.data(), 1, part.size(), out) != part.size()) {
      written = false;
      error = errno;
      break;
    }
  }
  errno = 0;
  if (std::fflush(out) != 0 && written) {
    written = false;
    error = errno;
  }
  if (std::fclose(out) != 0 && written) {
    written = false;
    error = errno;
  }
  if (!written) return Failed(WholeFileWrite::Outcome::CannotWrite, Reason(error, "write error"));
  return {};
}

// The parts written whole into a new temporary beside `target`; its name in `temporary`.
WholeFileWrite WriteTemporary(const fs::path& target,
                              std::initializer_list<std::span<const uint8_t>> parts,
                              std::string& temporary) {
  // A name that is taken (by chance, or by someone who guessed) is never written through:
  // another random name is tried.
  std::FILE* out = nullptr;
  int error = 0;
  for (int attempt = 0; attempt < kNameTries && !out; ++attempt) {
    temporary = TemporaryNameFor(target);
    errno = 0;
    out = CreateNewFile(temporary);
    error = errno;
    if (!out && error != EEXIST) break;
  }
  if (!out)
    return Failed(WholeFileWrite::Outcome::CannotCreate, Reason(error, "cannot be created"));
  WholeFileWrite result = WriteParts(out, parts);
  std::error_code ec;
  if (!result.ok()) fs::remove(temporary, ec);
  return result;
}

// Gives the whole temporary the name `target` unless something has that name by then.
bool NameWithoutReplacing(const std::string& temporary, const std::string& target, int& error) {
#ifdef _WIN32
  // The C library's rename refuses a name that is taken there.
  if (std::rename(temporary.c_str(), target.c_str()) == 0) return true;
#else
  // A hard link is made only where no name is; the temporary's own name then goes.
  if (link(temporary.c_str(), target.c_str()) == 0) {
    unlink(temporary.c_str());
    return true;
  }
#endif
  error = errno;
  return false;
}

}  // namespace

WholeFileWrite WriteNewWholeFile(const std::string& path,
                                 std::initializer_list<std::span<const uint8_t>> parts) {
  std::string temporary;
  WholeFileWrite result = WriteTemporary(fs::path(path), parts, temporary);
  if (!result.ok()) return result;
  int error = 0;
  if (NameWithoutReplacing(temporary, path, error)) return result;
  std::error_code ec;
  fs::remove(temporary, ec);
  return Failed(WholeFileWrite::Outcome::CannotCreate, Reason(error, "cannot be created"));
}

WholeFileWrite WriteWholeFile(const std::string& path,
                              std::initializer_list<std::span<const uint8_t>> parts) {
  std::error_code ec;
  fs::path target(path);
  const auto status = fs::symlink_status(target, ec);
  if (!ec && fs::is_symlink(status)) {
    const fs::path resolved = fs::canonical(target, ec);
    if (!ec) target = resolved;
  }
  const auto targetStatus = fs::status(target, ec);
  if (!ec && fs::is_directory(targetStatus))
    return Failed(WholeFileWrite::Outcome::CannotCreate, "is a directory");
  // A device or a FIFO cannot be replaced by a renamed file, nor should it be.
  if (!ec && fs::exists(targetStatus) && !fs::is_regular_file(targetStatus)) {
    errno = 0;
    std::FILE* out = std::fopen(target.string().c_str(), "wb");
    if (!out)
      return Failed(WholeFileWrite::Outcome::CannotCreate, Reason(errno, "cannot be created"));
    return WriteParts(out, parts);
  }

  std::string temporary;
  WholeFileWrite result = WriteTemporary(target, parts, temporary);
  if (!result.ok()) return result;
  fs::rename(temporary, target, ec);
  if (ec) {
    result = Failed(WholeFileWrite::Outcome::CannotWrite, ec.message());
    fs::remove(temporary, ec);
  }
  return result;
}

void RemoveLeftTemporaries(const fs::path& path) {
  const std::string prefix = path.filename().string() + kTemporaryMark;
  std::error_code ec;
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() == prefix.size() + 16 && name.compare(0, prefix.size(), prefix) == 0) {
      std::error_code ignored;
      fs::remove(it->path(), ignored);  // a link goes, never what it points at
    }
  }
}

}  // namespace q9
