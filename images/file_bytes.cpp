#include "images/file_bytes.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <stdexcept>
#include <system_error>

#include "images/messages.h"

namespace q9 {
namespace {

FileBytes Failed(std::string why) {
  FileBytes result;
  result.failure = std::move(why);
  return result;
}

std::string SystemReason(int error) { return std::generic_category().message(error); }

struct CloseFile {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

FileBytes ReadPrefix(const std::string& path, size_t maxBytes, bool wholeOnly) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // When the status cannot be had (a missing file, say), opening tells the reason.
  if (!ec) {
    if (std::filesystem::is_directory(status)) return Failed("is a directory");
    if (!std::filesystem::is_regular_file(status)) return Failed("not a regular file");
  }

  errno = 0;
  std::unique_ptr<std::FILE, CloseFile> in(std::fopen(path.c_str(), "rb"));
  if (!in) return Failed(errno != 0 ? SystemReason(errno) : "cannot be opened");

  FileBytes result;
  // Knowing the size up front saves growing the buffer step by step, and refuses a file
  // too large before it is read; the reads below decide all the same.
  const auto size = std::filesystem::file_size(path, ec);
  if (!ec && wholeOnly && size > maxBytes) {
    result.opened = true;
    result.truncated = true;
    return result;
  }
  if (!ec) result.bytes.reserve(size < maxBytes ? static_cast<size_t>(size) : maxBytes);

  constexpr size_t kChunk = size_t{1} << 20;
  for (;;) {
    const size_t before = result.bytes.size();
    const size_t want = maxBytes - before < kChunk ? maxBytes - before : kChunk;
    if (want == 0) {
      result.truncated = std::fgetc(in.get()) != EOF;
      break;
    }
    result.bytes.resize(before + want);
    const size_t got = std::fread(result.bytes.data() + before, 1, want, in.get());
    result.bytes.resize(before + got);
    if (std::ferror(in.get())) return Failed(errno != 0 ? SystemReason(errno) : "read error");
    if (got < want) break;  // end of file
  }
  if (wholeOnly && result.truncated) result.bytes.clear();
  result.opened = true;
  return result;
}

FileBytes Read(const std::string& path, size_t maxBytes, bool wholeOnly) {
  try {
    return ReadPrefix(path, maxBytes, wholeOnly);
  } catch (const std::bad_alloc&) {
    // A file too big to hold in memory is treated as one that cannot be read.
    return Failed("not enough memory to read it");
  } catch (const std::length_error&) {
    return Failed("not enough memory to read it");
  }
}

}  // namespace

FileBytes ReadFilePrefix(const std::string& path, size_t maxBytes) {
  return Read(path, maxBytes, false);
}

FileBytes ReadWholeFile(const std::string& path, size_t maxBytes) {
  return Read(path, maxBytes, true);
}

void ShowCannotRead(Ui& ui, const std::string& path, const FileBytes& file) {
  ui.ShowDetailedMessage(messages::kErrorOpeningFile, path + ": " + file.failure);
}

}  // namespace q9
