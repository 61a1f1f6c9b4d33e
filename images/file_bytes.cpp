#include "images/file_bytes.h"

#include <filesystem>
#include <fstream>
#include <new>
#include <stdexcept>

namespace q9 {
namespace {

FileBytes ReadPrefix(const std::string& path, size_t maxBytes) {
  FileBytes result;
  std::error_code ec;
  // A directory opens like a file on some systems and then reads as empty.
  if (std::filesystem::is_directory(path, ec)) return result;

  std::ifstream in(path, std::ios::binary);
  if (!in) return result;

  // Knowing the size up front saves growing the buffer step by step; the size is only a
  // hint, the reads below decide.
  const auto sizeHint = std::filesystem::file_size(path, ec);
  if (!ec) result.bytes.reserve(sizeHint < maxBytes ? static_cast<size_t>(sizeHint) : maxBytes);

  constexpr size_t kChunk = size_t{1} << 20;
  for (;;) {
    const size_t before = result.bytes.size();
    const size_t want = maxBytes - before < kChunk ? maxBytes - before : kChunk;
    if (want == 0) {
      result.truncated = in.peek() != std::ifstream::traits_type::eof();
      break;
    }
    result.bytes.resize(before + want);
    in.read(result.bytes.data() + before, static_cast<std::streamsize>(want));
    const auto got = static_cast<size_t>(in.gcount());
    result.bytes.resize(before + got);
    if (in.bad()) return FileBytes{};
    if (got < want) break;  // end of file
  }
  result.opened = true;
  return result;
}

}  // namespace

FileBytes ReadFilePrefix(const std::string& path, size_t maxBytes) {
  try {
    return ReadPrefix(path, maxBytes);
  } catch (const std::bad_alloc&) {
    // A file too big to hold in memory is treated as one that cannot be read.
    return FileBytes{};
  } catch (const std::length_error&) {
    return FileBytes{};
  }
}

}  // namespace q9
