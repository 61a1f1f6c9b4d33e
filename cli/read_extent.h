#pragma once
// How far read-q9 reads from address 0. The fast link reads block by block, erased blocks
// as dearly as written ones (each is read from every chip and compared), so where the data
// end is not told cheaply: the Q9 image the last Download wrote into the port, as the
// Downloads' record (--log) names it, stands for it; else the whole chip is read.
#include <cstdint>
#include <istream>
#include <optional>
#include <string>

namespace q9::cli {

// "all", or bytes as --length takes them (1048576, 1MiB, 512KiB: whole KiB up to 16 MiB).
// 0 for "all"; nothing, with `problem` said, for anything else.
std::optional<uint64_t> ParseReadLength(const std::string& text, std::string* problem);

struct RecordedExtent {
  uint32_t length = 0;  // the image's length in whole KiB; 0 when the record does not tell
  std::string said;     // what the note says: where the length came from, or why there is none
};

// The Q9 image of the last Download that ended OK! on `port` in the record `log` (the port
// as named there, or another name of the same device), in whole KiB. The image's length is
// the set's own, so its files are loaded again from where the record names them; only
// files whose SHA-256 is still the recorded one count.
RecordedExtent ExtentFromRecord(std::istream& log, const std::string& port);

}  // namespace q9::cli
