#include "images/whole_file_writer.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace q9 {
namespace {

namespace fs = std::filesystem;

std::string Reason(int error, const char* otherwise) {
  return error != 0 ? std::generic_category().message(error) : otherwise;
}

WholeFileWrite Failed(WholeFileWrite::Outcome outcome, std::string why) {
  return {outcome, std::move(why)};
}

// Writes every part to the file `path` opened anew; the reason when a part did not all go.
WholeFileWrite WriteParts(const std::string& path,
                          std::initializer_list<std::span<const uint8_t>> parts) {
  errno = 0;
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return Failed(WholeFileWrite::Outcome::CannotCreate, Reason(errno, "cannot be created"));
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

}  // namespace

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
  if (!ec && fs::exists(targetStatus) && !fs::is_regular_file(targetStatus))
    return WriteParts(target.string(), parts);

  const std::string temporary = target.string() + ".q9tmp";
  WholeFileWrite result = WriteParts(temporary, parts);
  if (result.ok()) {
    fs::rename(temporary, target, ec);
    if (ec) result = Failed(WholeFileWrite::Outcome::CannotWrite, ec.message());
  }
  if (!result.ok()) fs::remove(temporary, ec);
  return result;
}

}  // namespace q9
