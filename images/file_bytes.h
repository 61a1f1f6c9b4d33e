#pragma once
// Reading a file whole, or its first bytes, with the standard library only.
#include <cstddef>
#include <string>

namespace q9 {

struct FileBytes {
  bool opened = false;    // false: the file could not be opened, read or held in memory
  bool truncated = false; // true: the file holds more than the bytes asked for
  std::string bytes;      // raw bytes, no text-mode translation
};

// Reads at most maxBytes from the start of the file; `truncated` tells whether more follow.
FileBytes ReadFilePrefix(const std::string& path, size_t maxBytes);

}  // namespace q9
