#include "images/file_bytes.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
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

using FileHandle = std::unique_ptr<std::FILE, CloseFile>;

// Opens a regular file for reading. On failure the reason goes to `failure`. `size` is the
// file's size when the system can tell it.
FileHandle OpenRegularFile(const std::string& path, FileBytes& failure,
                           std::optional<uintmax_t>& size) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // When the status cannot be had (a missing file, say), opening tells the reason.
  if (!ec) {
    if (std::filesystem::is_directory(status)) {
      failure = Failed("is a directory");
      return nullptr;
    }
    if (!std::filesystem::is_regular_file(status)) {
      failure = Failed("not a regular file");
      return nullptr;
    }
  }
  errno = 0;
  FileHandle in(std::fopen(path.c_str(), "rb"));
  if (!in) {
    failure = Failed(errno != 0 ? SystemReason(errno) : "cannot be opened");
    return nullptr;
  }
  const auto bytes = std::filesystem::file_size(path, ec);
  if (!ec) size = bytes;
  return in;
}

// Whether anything follows what has been read so far.
bool MoreFollows(std::FILE* in) {
  const int c = std::fgetc(in);
  if (c == EOF) return false;
  std::ungetc(c, in);
  return true;
}

FileBytes ReadPrefix(const std::string& path, size_t maxBytes, bool wholeOnly) {
  FileBytes result;
  std::optional<uintmax_t> size;
  FileHandle in = OpenRegularFile(path, result, size);
  if (!in) return result;
  // Knowing the size up front reads the file in one go into a buffer of its size, and
  // refuses a file too large before it is read; the reads below decide all the same.
  if (size && wholeOnly && *size > maxBytes) {
    result.opened = true;
    result.truncated = true;
    return result;
  }
  constexpr size_t kChunk = size_t{1} << 20;
  // Some files (those of /proc, say) tell a size of 0 and hold more.
  size_t next = size && *size > 0 ? static_cast<size_t>(std::min<uintmax_t>(*size, maxBytes))
                                  : kChunk;
  result.bytes.reserve(next);
  for (;;) {
    const size_t before = result.bytes.size();
    const size_t want = std::min(next, maxBytes - before);
    if (want == 0) {
      result.truncated = MoreFollows(in.get());
      break;
    }
    result.bytes.resize(before + want);
    const size_t got = std::fread(result.bytes.data() + before, 1, want, in.get());
    result.bytes.resize(before + got);
    if (std::ferror(in.get())) return Failed(errno != 0 ? SystemReason(errno) : "read error");
    // The end of the file, or exactly the size it was said to have: the buffer only grows
    // for a file that grew while it was read.
    if (got < want || !MoreFollows(in.get())) break;
    next = kChunk;
  }
  if (wholeOnly && result.truncated) result.bytes.clear();
  result.opened = true;
  return result;
}

FileBytes ReadPieces(const std::string& path, size_t maxBytes,
                     const std::function<bool(std::string_view)>& consume) {
  FileBytes result;
  std::optional<uintmax_t> size;
  FileHandle in = OpenRegularFile(path, result, size);
  if (!in) return result;
  result.opened = true;
  if (size && *size > maxBytes) {
    result.truncated = true;
    return result;
  }
  // One piece buffer, used again and again: the text is never held whole.
  constexpr size_t kPiece = size_t{256} << 10;
  const auto piece = std::make_unique<char[]>(kPiece);
  size_t total = 0;
  for (;;) {
    const size_t want = std::min(kPiece, maxBytes - total);
    if (want == 0) {
      result.truncated = MoreFollows(in.get());
      break;
    }
    const size_t got = std::fread(piece.get(), 1, want, in.get());
    if (std::ferror(in.get())) {
      result.opened = false;
      result.failure = errno != 0 ? SystemReason(errno) : "read error";
      break;
    }
    total += got;
    if (got > 0 && !consume(std::string_view(piece.get(), got))) break;
    if (got < want) break;  // end of file
  }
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

FileBytes ReadFileInPieces(const std::string& path, size_t maxBytes,
                           const std::function<bool(std::string_view)>& consume) {
  try {
    return ReadPieces(path, maxBytes, consume);
  } catch (const std::bad_alloc&) {
    return Failed("not enough memory to read it");
  }
}

void ShowCannotRead(Ui& ui, const std::string& path, const FileBytes& file) {
  ui.ShowDetailedMessage(messages::kErrorOpeningFile, path + ": " + file.failure);
}

}  // namespace q9
