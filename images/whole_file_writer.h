#pragma once
// Writing a file whole or not at all. The bytes go to a temporary file beside it, which
// takes the file's name only once every byte has reached it, so a failure (disk full, a
// device error) leaves no half-written file that looks like a good one, and an earlier
// file of that name as it was. The temporary's name carries a random part and the file is
// created exclusively: nothing placed at that name beforehand, a link least of all, is
// written through.
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <span>
#include <string>

namespace q9 {

struct WholeFileWrite {
  enum class Outcome { Written, CannotCreate, CannotWrite };
  Outcome outcome = Outcome::Written;
  std::string failure;  // the system's reason, when not written
  bool ok() const { return outcome == Outcome::Written; }
};

// Writes the parts, one after the other, as the file `path`. A path that names a device or
// a FIFO (/dev/stdout, say) is written straight through, and a symbolic link is followed,
// so that the name keeps pointing where it did.
WholeFileWrite WriteWholeFile(const std::string& path,
                              std::initializer_list<std::span<const uint8_t>> parts);

// The same for a file that must be new: the whole file takes the name `path` only where
// nothing has it by then (not even a link), and never replaces what does ("File exists").
WholeFileWrite WriteNewWholeFile(const std::string& path,
                                 std::initializer_list<std::span<const uint8_t>> parts);

// Removes what a write of `path` that never ended (a killed program) left beside it: its
// temporaries, "out.stb.q9tmp-" and the random part. Nothing else is touched.
void RemoveLeftTemporaries(const std::filesystem::path& path);

}  // namespace q9
