#pragma once
// Reading a file whole, or its first bytes, with the standard library only.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "ui/ui.h"

namespace q9 {

struct FileBytes {
  bool opened = false;    // false: the file could not be opened, read or held in memory
  bool truncated = false; // true: the file holds more than the bytes asked for
  std::string bytes;      // raw bytes, no text-mode translation
  std::string failure;    // when not opened: why, in the system's words
};

// Reads at most maxBytes from the start of the file; `truncated` tells whether more follow.
// Only regular files are read: a directory, a FIFO or a device is refused at once, before
// it is opened, since reading one may block for ever or never end.
FileBytes ReadFilePrefix(const std::string& path, size_t maxBytes);

// The same for a file that is wanted whole: one known to hold more than maxBytes comes
// back `truncated` with no bytes read at all.
FileBytes ReadWholeFile(const std::string& path, size_t maxBytes);

// Reads the file from its start in pieces, handing each to `consume`, which returns false
// to stop the reading; the file is never held whole. A file known to hold more than
// maxBytes is refused before any piece (`truncated`, nothing handed over); one that grows
// past maxBytes while it is read ends `truncated` after the pieces up to maxBytes. A read
// error ends the reading with `opened` false and the reason, after the pieces before it.
// No `bytes` are kept.
FileBytes ReadFileInPieces(const std::string& path, size_t maxBytes,
                           const std::function<bool(std::string_view)>& consume);

// "Error opening file", with the file's name and the reason for front ends that show them.
void ShowCannotRead(Ui& ui, const std::string& path, const FileBytes& file);

}  // namespace q9
